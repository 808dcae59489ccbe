-- A pandoc filter for the pages the packages carry as HTML: links between
-- the pages lead to their HTML, and a link to a file the package does not
-- hold becomes plain text (a broken link helps nobody reading offline).
--
-- Set in the environment by the build (cmake/packages.cmake):
--   PAGE     the page's path from the project's root, e.g. docs/mmx_logic.md
--   SHIPPED  what the package holds, as paths from the root separated by
--            blanks: files (index.md) and folders (docs, runtime, ...)
--   README_PAGE  the page that stands for the README in the package
--            (index.md): links to README.md lead to it, their places kept
-- The page's title is its first heading.

local page = os.getenv("PAGE") or ""
local readme_page = os.getenv("README_PAGE")
local shipped = {}
for entry in (os.getenv("SHIPPED") or ""):gmatch("%S+") do
  shipped[#shipped + 1] = entry
end

-- The folder of a path, "" at the root.
local function folder_of(path)
  return path:match("^(.*)/[^/]*$") or ""
end

-- A relative target resolved against the page's folder, ".." and "." taken
-- out; nil when it climbs above the root.
local function resolve(target)
  local parts = {}
  local joined = folder_of(page)
  joined = joined == "" and target or (joined .. "/" .. target)
  for part in joined:gmatch("[^/]+") do
    if part == ".." then
      if #parts == 0 then return nil end
      table.remove(parts)
    elseif part ~= "." then
      parts[#parts + 1] = part
    end
  end
  return table.concat(parts, "/")
end

local function is_shipped(path)
  if path == nil then return false end
  for _, entry in ipairs(shipped) do
    if path == entry or path:sub(1, #entry + 1) == entry .. "/" then return true end
  end
  return false
end

-- A web address, a mail address or a place on the same page.
local function leaves_the_package(target)
  return target:match("^%a[%w+.-]*:") ~= nil or target:sub(1, 1) == "#"
end

function Link(link)
  if leaves_the_package(link.target) then return link end
  local path, anchor = link.target:match("^([^#]*)(.*)$")
  if readme_page and resolve(path) == "README.md" then
    path = path:gsub("README%.md$", readme_page)
  end
  if not is_shipped(resolve(path)) then return link.content end
  link.target = path:gsub("%.md$", ".html") .. anchor
  return link
end

function Image(image)
  if leaves_the_package(image.src) or is_shipped(resolve(image.src)) then return image end
  return pandoc.Str(pandoc.utils.stringify(image.caption))
end

function Pandoc(doc)
  if doc.meta.title == nil and doc.meta.pagetitle == nil then
    for _, block in ipairs(doc.blocks) do
      if block.t == "Header" then
        doc.meta.pagetitle = pandoc.utils.stringify(block.content)
        break
      end
    end
  end
  return doc
end
