'use strict';
// Artillery renders any placeholder that a value's own text brings into a
// text it templates (and templates a request's URL twice): a value holding
// "{{ $processEnvironment.SECRET }}" would be expanded, and one holding its
// own placeholder would render for ever. What is done here, before
// Artillery templates the request, keeps a value's text out of its reach
// wherever that can be done.

// Artillery's placeholder, as its templating finds them; the name is the
// text less every brace, trimmed.
const placeholder = /{{{?[\s$\w.[\]'"-]+}}}?/g;

function nameOf(found) {
  return found.replace(/[{}]/g, '').trim();
}

// Fills the placeholders of our parameters (`ours`, a Set) in `request`
// from `vars`, as described at each step below. Other placeholders are left
// to Artillery.
function placeValues(request, vars, ours) {
  // The URL: each value with its braces percent-encoded, as a URL's path
  // encodes them anyway; the server decodes it to the value as made, and
  // neither of Artillery's passes finds a placeholder in it.
  for (const key of ['url', 'uri']) {
    if (typeof request[key] === 'string' && request[key].includes('{{')) {
      request[key] = request[key].replace(placeholder, (found) => {
        const name = nameOf(found);
        return ours.has(name) ? vars[name].replace(/{/g, '%7B').replace(/}/g, '%7D') : found;
      });
    }
  }
  // Headers, a text body and the leaves of a JSON body: a text whose only
  // placeholders are ours is filled here and handed to Artillery as a
  // placeholder alone, which it renders as it is. (A placeholder alone in
  // the text is rendered as it is already.) The request's objects are the
  // scenario's own: replaced, never changed.
  const texts = new Aliases(vars);
  if (request.headers && typeof request.headers === 'object') {
    const headers = fillLeaves(request.headers, ours, texts);
    if (headers !== request.headers) request.headers = headers;
  }
  if (typeof request.body === 'string') request.body = fillLeaves(request.body, ours, texts);
  if (request.json && typeof request.json === 'object') request.json = fillLeaves(request.json, ours, texts);
}

// Variables $zelvarText0, $zelvarText1, ... for this request's filled texts.
class Aliases {
  constructor(vars) {
    this.vars = vars;
    this.count = 0;
  }

  // A placeholder alone that Artillery renders as `text`.
  of(text) {
    const name = `$zelvarText${this.count++}`;
    this.vars[name] = text;
    return `{{ ${name} }}`;
  }
}

// `value` with each string leaf whose placeholders are all ours filled and
// aliased; the same object when none is.
function fillLeaves(value, ours, texts) {
  if (typeof value === 'string') {
    const found = value.includes('{{') ? value.match(placeholder) : null;
    if (!found || (found.length === 1 && found[0] === value) || !found.every((p) => ours.has(nameOf(p)))) {
      return value;
    }
    return texts.of(value.replace(placeholder, (p) => texts.vars[nameOf(p)]));
  }
  if (Array.isArray(value)) {
    const filled = value.map((item) => fillLeaves(item, ours, texts));
    return filled.some((item, index) => item !== value[index]) ? filled : value;
  }
  if (value && value.constructor === Object) {
    let copy = null;
    for (const [key, item] of Object.entries(value)) {
      const filled = fillLeaves(item, ours, texts);
      if (filled !== item) {
        copy = copy || { ...value };
        copy[key] = filled;
      }
    }
    return copy || value;
  }
  return value;
}

module.exports = { placeValues };
