// A strict reader of the XML the benchmarks write (the speed chart's SVG): elements, attributes,
// text, comments, character and the five predefined entity references, and an optional XML
// declaration. Anything else, or anything not well-formed, throws with the offset where it went
// wrong. Returns the root element as { name, attributes, children, content }: children are its
// elements, content its text and elements in document order.

const NAME = /[A-Za-z_:][-A-Za-z0-9_:.]*/y;
const SPACE = /[ \t\r\n]*/y;
const ENTITY = /&(?:amp|lt|gt|quot|apos|#[0-9]+|#x[0-9A-Fa-f]+);/y;

export function parseXml(source) {
  let at = 0;
  const fail = (what) => {
    throw new Error(`not well-formed XML at offset ${at}: ${what}`);
  };
  const match = (pattern) => {
    pattern.lastIndex = at;
    const m = pattern.exec(source);
    if (m) at += m[0].length;
    return m?.[0];
  };
  const skipSpace = () => match(SPACE);
  // Text or an attribute value: entity references only, never a bare '&' or '<'.
  const checkText = (text, start) => {
    for (let i = text.indexOf('&'); i !== -1; i = text.indexOf('&', i + 1)) {
      ENTITY.lastIndex = i;
      if (!ENTITY.exec(text)) {
        at = start + i;
        fail("an '&' that begins no entity reference");
      }
    }
  };

  const skipMisc = () => {
    for (;;) {
      skipSpace();
      if (source.startsWith('<!--', at)) {
        const end = source.indexOf('-->', at + 4);
        if (end === -1) fail('an unterminated comment');
        if (source.slice(at + 4, end).includes('--')) fail("'--' inside a comment");
        at = end + 3;
      } else return;
    }
  };

  if (source.startsWith('<?xml', at)) {
    const end = source.indexOf('?>', at);
    if (end === -1) fail('an unterminated XML declaration');
    at = end + 2;
  }
  skipMisc();

  const element = () => {
    if (source[at] !== '<') fail("expected '<'");
    at++;
    const name = match(NAME) ?? fail('expected an element name');
    const attributes = {};
    for (;;) {
      const spaced = skipSpace();
      if (source.startsWith('/>', at)) {
        at += 2;
        return { name, attributes, children: [], content: [] };
      }
      if (source[at] === '>') {
        at++;
        break;
      }
      if (!spaced) fail('expected a space before an attribute');
      const attribute = match(NAME) ?? fail('expected an attribute name');
      if (Object.hasOwn(attributes, attribute)) fail(`attribute ${attribute} given twice`);
      skipSpace();
      if (source[at] !== '=') fail(`expected '=' after ${attribute}`);
      at++;
      skipSpace();
      const quote = source[at];
      if (quote !== '"' && quote !== "'") fail(`the value of ${attribute} is not quoted`);
      const end = source.indexOf(quote, at + 1);
      if (end === -1) fail(`the value of ${attribute} is not closed`);
      const value = source.slice(at + 1, end);
      if (value.includes('<')) fail(`'<' in the value of ${attribute}`);
      checkText(value, at + 1);
      attributes[attribute] = value;
      at = end + 1;
    }
    const children = [];
    const content = [];
    for (;;) {
      const next = source.indexOf('<', at);
      if (next === -1) fail(`element ${name} is not closed`);
      const chunk = source.slice(at, next);
      checkText(chunk, at);
      if (chunk.includes(']]>')) fail("']]>' in text");
      if (chunk) content.push(chunk);
      at = next;
      if (source.startsWith('</', at)) {
        at += 2;
        const closing = match(NAME);
        if (closing !== name) fail(`</${closing ?? ''}> closes <${name}>`);
        skipSpace();
        if (source[at] !== '>') fail("expected '>'");
        at++;
        return { name, attributes, children, content };
      }
      if (source.startsWith('<!--', at)) skipMisc();
      else {
        const child = element();
        children.push(child);
        content.push(child);
      }
    }
  };

  const root = element();
  skipMisc();
  if (at !== source.length) fail('content after the root element');
  return root;
}

// Every element under `node` (itself included), depth first.
export function* elements(node) {
  yield node;
  for (const child of node.children) yield* elements(child);
}

// The text of an element and all it contains, entity references left as written.
export function textOf(node) {
  return node.content.map((part) => (typeof part === 'string' ? part : textOf(part))).join('');
}
