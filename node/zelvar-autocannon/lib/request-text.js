'use strict';
// What a text may hold where autocannon writes it into a request as it is.

// A request line's target: RFC 3986's path and query characters (unreserved,
// sub-delims, ":", "@", "/", "?") and "%" escapes already made.
const targetCharacter = /[A-Za-z0-9\-._~!$&'()*+,;=:@/?]/;
const escapeMade = /^%[0-9A-Fa-f]{2}/;
const wholeTarget = /^(?:[A-Za-z0-9\-._~!$&'()*+,;=:@/?]|%[0-9A-Fa-f]{2})*$/;

// `path` with every character a request's target cannot hold (a space,
// a control character, "#", quotes, braces, anything not ASCII, a "%" that
// starts no escape) percent-encoded as its UTF-8 bytes; the rest, escapes
// already made too, as it is. A server decodes it to the same text.
function encodePath(path) {
  // Most paths need nothing: one test, no copy.
  if (wholeTarget.test(path)) {
    return path;
  }
  let encoded = '';
  for (let i = 0; i < path.length; i++) {
    const c = path[i];
    if (targetCharacter.test(c) || (c === '%' && escapeMade.test(path.slice(i, i + 3)))) {
      encoded += c;
      continue;
    }
    // A surrogate pair is one character: encoded whole.
    const point = path.codePointAt(i);
    const character = String.fromCodePoint(point);
    i += character.length - 1;
    for (const byte of Buffer.from(character, 'utf8')) {
      encoded += `%${byte.toString(16).toUpperCase().padStart(2, '0')}`;
    }
  }
  return encoded;
}

// Why `text` cannot be a header's value ("a value holding CR"), or '' when
// it can: a header's value holds no control character but tab (RFC 9110).
function headerProblem(text) {
  const found = /[\x00-\x08\x0a-\x1f\x7f]/.exec(text);
  if (!found) {
    return '';
  }
  const names = { '\0': 'NUL', '\r': 'CR', '\n': 'LF' };
  const code = found[0].charCodeAt(0);
  const shown = names[found[0]] || `the control character 0x${code.toString(16).padStart(2, '0')}`;
  return `a value holding ${shown}`;
}

module.exports = { encodePath, headerProblem };
