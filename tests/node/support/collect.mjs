// Run by workers.test.mjs with --expose-gc: a file and a user that are
// dropped without close() are released once collected, and with them the
// value library (process.argv[2]: a params.ini whose only library is a copy
// of this test's own). Prints "mapped true" while held, then "mapped
// false" once released.
import fs from 'node:fs';

import zelvar from 'zelvar';

const library = process.argv[3];
const mapped = () => fs.readFileSync('/proc/self/maps', 'utf8').includes(fs.realpathSync(library));

(() => {
  const user = new zelvar.User(new zelvar.ParameterFile(process.argv[2]));
  user.get('P');
  console.log(`mapped ${mapped()}`);
})();
// Finalizers run after the collection, between turns of the event loop.
for (let turns = 0; mapped() && turns < 200; turns++) {
  globalThis.gc();
  await new Promise((resolve) => setTimeout(resolve, 10));
}
console.log(`mapped ${mapped()}`);
