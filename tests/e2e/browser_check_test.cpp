// The pages' check in a real browser (tests/pages/browser_check.py), on small
// folders of pages, each with one fault a reader would meet: it must name the
// page and the fault, end with 1, and pass a folder without faults. The
// collection's own stylesheet (packaging/pages.css) is what keeps a long
// listing line from wrapping.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/case_names.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

// A line of a step view, longer than any page is wide.
const std::string longLine =
    "  paddq mm0,QWORD PTR [konst1]       konst1 = 0000_0000_0000_0011   "
    "MM0 1122_3344_5566_7788 -> 1122_3344_5566_7799   (MM0 = MM0 + source, one 64-bit "
    "addition) and more words, so that no window is wide enough for it";

// pandoc's own rule for code, which breaks such a line.
const std::string pandocCode = "<style>code, pre { white-space: pre-wrap; }</style>";
const std::string ourStylesheet = "<link rel=\"stylesheet\" href=\"../pages.css\">";

// One case: the variable parts of docs/page.html and the complaint expected for them. The name
// also goes into the working folder's path, so it must be unique and fit for a file name.
struct Page {
  const char* name;
  std::string head;  // what docs/page.html has in its head
  std::string body;  // and in its body
  // Matched as the start of a complaint, so it may stop early: "a line wraps:   paddq mm0" has one
  // space from the message and two from the start of longLine.
  std::string said;  // what the check says of it; empty: it passes
};

// GoogleTest finds this overload by the argument's type and shows the name instead of the whole
// page.
void PrintTo(const Page& page, std::ostream* os) {
  *os << page.name;
}

// Built from the strings above, which must stay defined before it so that they are initialised
// first. The split case cuts longLine after 40 characters into two spans and expects the same
// complaint as the unsplit one, so the check must see the line across elements. The 3000px table
// passes in all_well, with the stylesheet, and is a fault where the head is empty.
const Page pages[] = {
    {"all_well", ourStylesheet,
     "<pre><code>" + longLine +
         "\nshort</code></pre><img src=\"pictures/p.svg\" alt=\"p\">"
         "<a href=\"other.html#there\">other</a> <a href=\"../README.html\">back</a>"
         "<table><tr><td style=\"min-width: 3000px\">a wide table scrolls</td></tr></table>",
     ""},
    {"wrapped_line", pandocCode, "<pre><code>" + longLine + "</code></pre>",
     "docs/page.html: block 1: a line wraps:   paddq mm0"},
    {"wrapped_line_split_by_highlighting", pandocCode,
     "<pre><code><span>short</span>\n<span>" + longLine.substr(0, 40) + "</span><span>" +
         longLine.substr(40) + "</span></code></pre>",
     "docs/page.html: block 1: a line wraps:   paddq mm0"},
    {"block_off_the_page", "<style>pre { white-space: pre; overflow: visible; }</style>",
     "<pre>" + longLine + "</pre>",
     "docs/page.html: block 1 is wider than the page and does not scroll sideways"},
    {"missing_picture", ourStylesheet, "<img src=\"pictures/gone.svg\" alt=\"gone\">",
     "docs/page.html: the picture pictures/gone.svg does not load"},
    {"picture_wider_than_the_page", "",
     "<img src=\"pictures/p.svg\" alt=\"p\" style=\"width: 3000px\">",
     "docs/page.html: the picture pictures/p.svg is wider than the page"},
    {"table_wider_than_the_page", "",
     "<table><tr><td style=\"min-width: 3000px\">cell</td></tr></table>",
     "docs/page.html: the table 1 (cell) is wider than the page"},
    {"link_to_a_missing_page", ourStylesheet, "<a href=\"gone.html\">gone</a>",
     "docs/page.html: the link \"gone\" (gone.html) leads nowhere: no file docs/gone.html"},
    {"link_to_a_missing_anchor", ourStylesheet, "<a href=\"other.html#nowhere\">other</a>",
     "docs/page.html: the link \"other\" (other.html#nowhere) leads nowhere: docs/other.html "
     "has no anchor #nowhere"},
    {"link_out_of_the_folder", ourStylesheet, "<a href=\"../../elsewhere.html\">out</a>",
     "docs/page.html: the link \"out\" (../../elsewhere.html) leads nowhere: it leads out of "
     "the folder"},
};

// The doctype keeps the browser out of quirks mode, so the layout is judged under standard rules.
std::string html(const std::string& head, const std::string& body) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>t</title>" + head +
         "</head>\n<body>\n" + body + "\n</body></html>\n";
}

class BrowserCheck : public ::testing::TestWithParam<Page> {};

// Builds a folder of three pages (README.html, docs/page.html and docs/other.html), runs the check
// on it and compares exit code and output. Only docs/page.html varies, so a complaint can be
// traced to the case's own head and body.
TEST_P(BrowserCheck, NamesWhatAReaderWouldMeet) {
  const Page& page = GetParam();
  // The case name and process id keep cases and test processes running at the same time out of
  // each other's folders.
  const fs::path work =
      fs::path(::testing::TempDir()) /
      ("browser-check-" + std::string(page.name) + "-" + std::to_string(getpid()));
  // One level below work, so that "../../elsewhere.html", followed from docs/, lands in work and
  // thus outside the folder being checked.
  const fs::path folder = work / "pages";
  // An earlier run that stopped at the ASSERT below may have left its folder behind.
  fs::remove_all(work);
  fs::create_directories(folder / "docs" / "pictures");
  fs::copy_file(fs::path(SOURCE_DIR) / "packaging" / "pages.css", folder / "pages.css");
  // At 40 by 20 pixels the picture fits on the page by itself; only a case that styles it to
  // 3000px makes it too wide.
  files::write(folder / "docs" / "pictures" / "p.svg",
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"20\">"
               "<rect width=\"40\" height=\"20\" fill=\"teal\"/></svg>\n");
  files::write(folder / "README.html",
               html(ourStylesheet, "<a href=\"docs/page.html\">the page</a>"));
  // The anchor "there" is the one all_well links to; "nowhere" is absent, for the missing-anchor
  // case.
  files::write(folder / "docs" / "other.html", html(ourStylesheet, "<h2 id=\"there\">x</h2>"));
  files::write(folder / "docs" / "page.html", html(page.head, page.body));

  process::Options options;
  options.arguments = {folder.string()};
  const auto outcome =
      process::run(std::string(SOURCE_DIR) + "/tests/pages/browser_check.py", options, 600);
  // Without a normal exit the exit code means nothing, so the test stops here and the folder stays
  // on disk.
  ASSERT_TRUE(outcome.exited) << outcome.out << outcome.err;
  if (page.said.empty()) {
    EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
    EXPECT_NE(outcome.out.find("browser check: 3 pages rendered at 1024 pixels: no line wraps"),
              std::string::npos)
        << outcome.out;
  } else {
    EXPECT_EQ(outcome.exitCode, 1) << outcome.out << outcome.err;
    EXPECT_NE(outcome.out.find("browser check: " + page.said), std::string::npos)
        << outcome.out << outcome.err;
    // The count must be exactly one: a second, false complaint fails the case even when the
    // expected one is present.
    EXPECT_NE(outcome.out.find("browser check: 1 problem in 3 pages"), std::string::npos)
        << outcome.out;
  }
  // Reached after failed EXPECTs as well, since those let the test continue.
  fs::remove_all(work);
}

// Each row of pages becomes a test of its own, so a new case needs only a new row.
INSTANTIATE_TEST_SUITE_P(Pages, BrowserCheck, ::testing::ValuesIn(pages), CaseName());

}  // namespace
