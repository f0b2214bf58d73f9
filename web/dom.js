// Small helpers for building and showing the page's parts.

export const byId = (id) => document.getElementById(id);

export function make(tag, className, content) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (content != null) node.textContent = content;
  return node;
}

// Text from outside (titles, names, paths) kept apart from the page's own
// right-to-left order.
export const isolated = (content) => make("bdi", "", content);

export function show(node, on) { node.classList.toggle("hide", !on); }

// Read out by screen readers.
export function announce(sentence) { byId("live").textContent = sentence; }
