// Contrast of every text the window shows against what is painted right behind it, measured in
// the page from computed styles: the text's colour and the backgrounds of its ancestors, with the
// opacity of each ancestor applied to its whole subtree, as the engine composites them.
import type { Session } from "./webdriver";

export interface TextContrast {
  /** The text, cut to 60 characters. */
  text: string;
  /** The text's colour and its background as painted (sRGB hex). */
  color: string;
  background: string;
  ratio: number;
  /** Large text (24 px, or 18.66 px bold) needs 3:1 only. */
  large: boolean;
  /** The element's classes, to find it in the code. */
  classes: string;
  /** A disabled control: its half opacity marks it as not usable, and no contrast is asked of it. */
  disabled: boolean;
  /** A background image or a colour the canvas could not read: the figure is not trustworthy. */
  unsure?: string;
}

// Runs in the page. Colours are read through a 1-pixel canvas, which parses every colour syntax
// the engine computes (oklch, oklab, color-mix results) and clips to sRGB as painting does.
const measureInPage = `
  const canvas = document.createElement("canvas");
  canvas.width = 2; canvas.height = 1;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  const parsed = new Map();
  // Premultiplied [r, g, b, a] (0..1) of a CSS colour, from the colour drawn over black and over white.
  function rgba(css) {
    if (parsed.has(css)) return parsed.get(css);
    ctx.fillStyle = "#010203";
    ctx.fillStyle = css;
    const ok = ctx.fillStyle !== "#010203" || css.replace(/\\s/g, "") === "#010203";
    ctx.fillStyle = "#000"; ctx.fillRect(0, 0, 1, 1);
    ctx.fillStyle = "#fff"; ctx.fillRect(1, 0, 1, 1);
    ctx.fillStyle = css; ctx.fillRect(0, 0, 2, 1);
    const d = ctx.getImageData(0, 0, 2, 1).data;
    const a = Math.min(1, Math.max(0, 1 - (d[4] - d[0]) / 255));
    const value = { c: [d[0] / 255, d[1] / 255, d[2] / 255, a], ok };
    parsed.set(css, value);
    return value;
  }
  const over = (top, bottom) => [0, 1, 2, 3].map((i) => top[i] + bottom[i] * (1 - top[3]));
  const scale = (c, f) => c.map((v) => v * f);
  const clear = [0, 0, 0, 0];
  function luminance(c) {
    const [r, g, b] = c.slice(0, 3).map((v) => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  }
  const hex = (c) => "#" + c.slice(0, 3).map((v) => Math.round(v * 255).toString(16).padStart(2, "0")).join("");

  // The colour at the text: its ancestors' backgrounds from the root down, each subtree's
  // opacity applied to what that subtree paints; with or without the text on top.
  function paint(element, textColour) {
    const chain = [];
    for (let e = element; e; e = e.parentElement) chain.unshift(e);
    let unsure;
    const layers = chain.map((e) => {
      const style = getComputedStyle(e);
      if (style.backgroundImage !== "none") unsure = "background image on " + e.tagName.toLowerCase();
      const bg = rgba(style.backgroundColor);
      if (!bg.ok) unsure = "unread colour " + style.backgroundColor;
      return { bg: bg.c, opacity: Number(style.opacity) };
    });
    let content = textColour ?? clear;
    for (let i = layers.length - 1; i >= 0; i--) content = scale(over(content, layers[i].bg), layers[i].opacity);
    // Whatever the root leaves open shows the web view's own white.
    const visibility = layers.reduce((product, layer) => product * layer.opacity, 1);
    return { colour: over(content, [1, 1, 1, 1]), unsure, visibility };
  }

  const seen = [];
  function record(element, text, colourCss) {
    const style = getComputedStyle(element);
    const fg = rgba(colourCss);
    const behind = paint(element);
    // Hidden on purpose (a toast stacked behind another shows its card, not its text).
    if (behind.visibility * fg.c[3] < 0.05) return;
    const shown = paint(element, fg.c);
    const l1 = luminance(shown.colour), l2 = luminance(behind.colour);
    const size = parseFloat(style.fontSize), bold = Number(style.fontWeight) >= 700;
    const unsure = behind.unsure ?? (fg.ok ? undefined : "unread colour " + colourCss);
    seen.push({
      text: text.replace(/\\s+/g, " ").trim().slice(0, 60),
      color: hex(shown.colour),
      background: hex(behind.colour),
      ratio: Math.round(((Math.max(l1, l2) + 0.05) / (Math.min(l1, l2) + 0.05)) * 100) / 100,
      large: size >= 24 || (bold && size >= 18.66),
      classes: typeof element.className === "string" ? element.className : "",
      disabled: element.closest(":disabled, [aria-disabled=true]") !== null,
      ...(unsure ? { unsure } : {}),
    });
  }
  const shownOnScreen = (element) =>
    element.getClientRects().length > 0 && getComputedStyle(element).visibility !== "hidden" && element.closest("[hidden]") === null;

  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const element = node.parentElement;
    if (!element || !node.textContent.trim() || ["SCRIPT", "STYLE", "OPTION", "NOSCRIPT"].includes(element.tagName)) continue;
    if (!shownOnScreen(element)) continue;
    record(element, node.textContent, getComputedStyle(element).color);
  }
  // What fields show: typed values, the chosen option and placeholders.
  for (const field of document.querySelectorAll("input, textarea, select")) {
    if (!shownOnScreen(field) || field.type === "hidden" || field.type === "checkbox") continue;
    if (field.tagName === "SELECT") {
      const option = field.selectedOptions[0];
      if (option?.textContent.trim()) record(field, option.textContent, getComputedStyle(field).color);
    } else if (field.value) record(field, field.value, getComputedStyle(field).color);
    else if (field.placeholder) record(field, field.placeholder, getComputedStyle(field, "::placeholder").color);
  }
  return seen;
`;

export function measureTexts(session: Session): Promise<TextContrast[]> {
  return session.execute<TextContrast[]>(measureInPage);
}

/** Every text measured with the window in `theme`; the theme is the root element's class alone. */
export async function measureTextsIn(session: Session, theme: "light" | "dark"): Promise<TextContrast[]> {
  await session.execute(`document.documentElement.classList.toggle("dark", arguments[0] === "dark");`, [theme]);
  await new Promise((r) => setTimeout(r, 350)); // colours ease over 0.15 s
  return measureTexts(session);
}

/** The texts under 3:1, as "text: colour on background"; a disabled control's are left out. */
export const unreadable = (texts: TextContrast[]) =>
  texts.filter((t) => t.ratio < 3 && !t.disabled).map((t) => `${t.text}: ${t.color} on ${t.background} (${t.ratio})`);
