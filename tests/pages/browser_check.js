// Run by browser_check.py inside each page, which it shows in a frame of its
// own, as wide as a browser window, after the page and its pictures loaded:
// measures what a reader sees and sends the findings to the frames' page.
window.addEventListener("load", function () {
  const findings = { wrapped: [], unscrollable: [], pictures: [], wide: [], links: [] };
  const page = document.documentElement.clientWidth;

  // The tops of the boxes a stretch of text is laid out in: more than one
  // means the browser broke the line.
  function rowsOf(range) {
    const tops = new Set();
    for (const box of range.getClientRects()) {
      if (box.width > 0) tops.add(Math.round(box.top));
    }
    return tops.size;
  }

  // Each line of a block (a listing, a step view, a C++ excerpt) as a range
  // over its text nodes, however the highlighting split them.
  function linesOf(block) {
    const nodes = [];
    const walker = document.createTreeWalker(block, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) nodes.push(node);
    const text = nodes.map((node) => node.nodeValue).join("");
    // The node and offset of a character of the block's text.
    function at(index) {
      let before = 0;
      for (const node of nodes) {
        if (index <= before + node.nodeValue.length) return [node, index - before];
        before += node.nodeValue.length;
      }
      return [nodes[nodes.length - 1], nodes[nodes.length - 1].nodeValue.length];
    }
    const lines = [];
    let begin = 0;
    for (const line of text.split("\n")) {
      if (line.length > 0) lines.push({ start: at(begin), end: at(begin + line.length), text: line });
      begin += line.length + 1;
    }
    return lines;
  }

  document.querySelectorAll("pre").forEach((block, number) => {
    for (const line of linesOf(block)) {
      const range = document.createRange();
      range.setStart(line.start[0], line.start[1]);
      range.setEnd(line.end[0], line.end[1]);
      if (rowsOf(range) > 1) {
        findings.wrapped.push({ block: number + 1, line: line.text.slice(0, 80) });
      }
    }
    // A block wider than the page must scroll sideways, not run off it.
    const box = block.getBoundingClientRect();
    const scroller = block.closest("div.sourceCode") || block;
    const style = getComputedStyle(scroller);
    if (block.scrollWidth > block.clientWidth + 1 || box.right > page + 1) {
      const scrolls = ["auto", "scroll"].includes(getComputedStyle(block).overflowX) ||
        ["auto", "scroll"].includes(style.overflowX);
      if (!scrolls || scroller.getBoundingClientRect().right > page + 1) {
        findings.unscrollable.push({ block: number + 1, line: block.textContent.split("\n")[0].slice(0, 80) });
      }
    }
  });

  document.querySelectorAll("img").forEach((picture) => {
    if (!picture.complete || picture.naturalWidth === 0) {
      findings.pictures.push(picture.getAttribute("src"));
    } else if (picture.getBoundingClientRect().right > page + 1) {
      findings.wide.push("picture " + picture.getAttribute("src"));
    }
  });
  document.querySelectorAll("table").forEach((table, number) => {
    const scrolls = ["auto", "scroll"].includes(getComputedStyle(table).overflowX);
    if (table.getBoundingClientRect().right > page + 1 && !scrolls) {
      findings.wide.push("table " + (number + 1) + " (" + table.rows[0].textContent.trim().slice(0, 60) + ")");
    }
  });

  // Links are followed by the checker, which reads the files: the page only
  // says where each leads.
  document.querySelectorAll("a[href]").forEach((link) => {
    findings.links.push({ text: link.textContent.trim().slice(0, 60), href: link.getAttribute("href"), to: link.href });
  });

  parent.postMessage({ page: location.href, findings: findings }, "*");
});
