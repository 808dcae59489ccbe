-- Makes a program's manual page from its short source in packaging/man/ and
-- the program's own page in docs/, so that what the manual page says about
-- the program is what its page says, taken at build time:
--
--   ::: {page="docs/mmx_logic.md" section="What it shows"}
--   :::            the blocks of that page's section (up to its next heading
--                  of the same or a higher level)
--   ::: {page="docs/debug-windows.md" part="quillpad"}
--   :::            the blocks between "<!-- man page: quillpad -->" and the
--                  next "<!-- end of man page -->" of that page (several such
--                  parts are taken in order)
--   ::: {.programs}
--   :::            the programs, from the metadata "programs" (names apart by
--                  spaces), each with the summary of its own manual page's
--                  NAME line: the launcher's page lists them so
--
-- A manual page has no pictures and no links to follow: a picture is left
-- out, a link becomes its text. Paths are relative to the folder pandoc runs
-- in, the source folder. A section or part that is not there, or is empty,
-- stops the build.

local stringify = pandoc.utils.stringify

local function readFile(path)
  local file = io.open(path, "r")
  if not file then error("man_page.lua: cannot read " .. path) end
  local text = file:read("a")
  file:close()
  return text
end

local function isComment(block, text)
  return block.t == "RawBlock" and block.format == "html" and block.text:match("^%s*" .. text .. "%s*$")
end

-- A manual page is read 80 columns wide: man sets its lines 78 long, 7 of
-- them the margin, and 3 columns stand between those of a table; pandoc
-- gives a column of width w (a fraction) 70w columns.
local lineWidth, columnGap, pandocScale = 71, 3, 70

local function textLength(text) return utf8.len(text) or #text end

-- The widths of the page's columns (the dashes of its Markdown) would leave a
-- long value, 1011_0000_0100_0010, no room: each column gets the width its
-- text needs, and when the row does not fit, what it takes beyond its
-- longest word is shared out.
local function fitted(grid)
  -- An option and its argument (`--save FILE`) stay on one line.
  grid = pandoc.walk_block(grid, {
    Code = function(code)
      if code.text:match("^%-") then code.text = code.text:gsub(" ", "\u{A0}") end
      return code
    end,
  })
  local shortest, longest = {}, {}
  local function measure(rows)
    for _, row in ipairs(rows) do
      for column, cell in ipairs(row.cells) do
        local text = stringify(cell.contents)
        longest[column] = math.max(longest[column] or 0, textLength(text))
        for word in text:gmatch("%S+") do
          shortest[column] = math.max(shortest[column] or 0, textLength(word))
        end
      end
    end
  end
  measure(grid.head.rows)
  for _, body in ipairs(grid.bodies) do measure(body.body) end
  local room = lineWidth - columnGap * (#grid.colspecs - 1)
  local least, most = 0, 0
  for column = 1, #grid.colspecs do
    shortest[column], longest[column] = shortest[column] or 1, longest[column] or 1
    least, most = least + shortest[column], most + longest[column]
  end
  local share = most <= room and 1 or math.max(0, (room - least) / (most - least))
  for column, spec in ipairs(grid.colspecs) do
    local width = shortest[column] + (longest[column] - shortest[column]) * share
    grid.colspecs[column] = { spec[1], math.floor(width) / pandocScale }
  end
  return grid
end

-- What a terminal can show of the page's blocks.
local plain = {
  Image = function() return {} end,
  Link = function(link) return link.content end,
  RawInline = function(raw) if raw.format == "html" then return {} end end,
  RawBlock = function(raw) if raw.format == "html" then return {} end end,
  Table = fitted,
}

local function forTheTerminal(blocks)
  -- Walked inside a Div: a walk changes what is below the block it is given.
  local walked = pandoc.walk_block(pandoc.Div(blocks), plain).content
  -- A paragraph left empty (it was only a picture) is left out.
  return walked:filter(function(block)
    return not (block.t == "Para" and stringify(block):match("^%s*$"))
  end)
end

local function sectionOf(page, blocks, wanted)
  local taken, level = pandoc.List(), nil
  for _, block in ipairs(blocks) do
    if level then
      if block.t == "Header" and block.level <= level then break end
      taken:insert(block)
    elseif block.t == "Header" and stringify(block) == wanted then
      level = block.level
    end
  end
  if not level then error("man_page.lua: " .. page .. " has no section \"" .. wanted .. "\"") end
  return taken
end

local function partsOf(page, blocks, wanted)
  local taken, inside = pandoc.List(), false
  local start = "<!%-%- man page: " .. wanted:gsub("%p", "%%%0") .. " %-%->"
  for _, block in ipairs(blocks) do
    if inside and isComment(block, "<!%-%- end of man page %-%->") then
      inside = false
    elseif inside then
      taken:insert(block)
    elseif isComment(block, start) then
      inside = true
    end
  end
  if inside then error("man_page.lua: " .. page .. ": the part \"" .. wanted .. "\" has no end") end
  return taken
end

local function fromPage(div)
  local page = div.attributes.page
  local blocks = pandoc.read(readFile(page), "gfm").blocks
  local taken
  if div.attributes.section then
    taken = sectionOf(page, blocks, div.attributes.section)
  else
    taken = partsOf(page, blocks, div.attributes.part)
  end
  taken = forTheTerminal(taken)
  if #taken == 0 then
    error("man_page.lua: nothing taken from " .. page .. " for " ..
          (div.attributes.section or div.attributes.part))
  end
  return taken
end

-- The summary of a program's NAME line: "lowlevel-demos-mmx_logic - the
-- bitwise ..." gives "the bitwise ...".
local function summaryOf(program)
  local path = "packaging/man/" .. program .. ".md"
  local blocks = pandoc.read(readFile(path), "markdown").blocks
  for i, block in ipairs(blocks) do
    if block.t == "Header" and stringify(block) == "NAME" and blocks[i + 1] then
      local summary = stringify(blocks[i + 1]):match("^%S+ %- (.+)$")
      if summary then return summary end
    end
  end
  error("man_page.lua: " .. path .. " has no NAME line \"lowlevel-demos-" .. program .. " - ...\"")
end

local programs = {}

return {
  {
    Meta = function(meta)
      if meta.programs then
        for name in stringify(meta.programs):gmatch("%S+") do table.insert(programs, name) end
      end
    end,
  },
  {
    -- No word is hyphenated: lowlevel-demos-reg_edit(1) would break as
    -- "reg_ed-it" (a line still breaks after a name's own hyphens). Lines
    -- are not stretched to the margin: long paths left wide gaps.
    Pandoc = function(doc)
      doc.blocks:insert(1, pandoc.RawBlock("man", ".nh\n.ad l"))
      return doc
    end,
    Div = function(div)
      if div.attributes.page then return fromPage(div) end
      if div.classes:includes("programs") then
        if #programs == 0 then error("man_page.lua: no programs were given (-M programs=...)") end
        local items = {}
        for _, program in ipairs(programs) do
          table.insert(items, {
            { pandoc.Strong({ pandoc.Str("lowlevel-demos " .. program) }) },
            { { pandoc.Plain({ pandoc.Str(summaryOf(program)) }) } },
          })
        end
        return pandoc.DefinitionList(items)
      end
    end,
  },
}
