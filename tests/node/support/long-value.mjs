// Run by zelvar.test.mjs in a process of its own, whose memory (the value
// is over 512 MiB) is given back when it ends: reads the parameter Long of
// params.ini (process.argv[2]) every way, and prints what each gave as JSON.
import zelvar from 'zelvar';

const user = new zelvar.User(new zelvar.ParameterFile(process.argv[2]));
const all = user.getAll();
const told = (error) => ({ name: error.name, parameter: error.parameter, message: error.message });
let thrown = null;
try {
  user.get('Long');
} catch (error) {
  thrown = told(error);
}
console.log(JSON.stringify({
  values: all.values,
  failures: all.failures.map(told),
  thrown,
  bytes: user.getBuffer('Long').length,
}));
