// Accessibility audit of the page in front: axe-core run inside the real window, WCAG 2.0 and 2.1
// A and AA plus axe's best practices. One line a violation and element.
import fs from "node:fs";
import { createRequire } from "node:module";

const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"];

export async function axeViolations(wd) {
  // A reload drops it; the page's content-security policy does not apply to the driver's scripts.
  await wd.execute(`if (!window.axe) { ${axeSource}\n } return true;`);
  const found = await wd.executeAsync(
    `const done = arguments[arguments.length - 1];
     axe.run(document, { runOnly: { type: "tag", values: arguments[0] }, resultTypes: ["violations"] }).then(
       (r) => done(r.violations.flatMap((v) => v.nodes.map((n) => v.id + " (" + v.impact + "): " + n.target.join(" ") + " — " + (n.failureSummary || "").split("\\n").slice(1).join(" ").trim()))),
       (e) => done(["axe failed: " + e]));`,
    [TAGS],
  );
  return found;
}
