// harness.mjs - what the browser tests share: checks counted and printed
// one a line ("ok - ..." / "not ok - ..."), programs started with their
// output kept, a bounded wait, and the run that ends with the
// "N passed, N failed" line and the exit status.
import { spawn } from 'node:child_process';

let passed = 0, failed = 0;
const children = [];

export function check(cond, what) {
  if (cond) { passed++; console.log('ok - ' + what); }
  else { failed++; console.log('not ok - ' + what); }
}

// Starts a program; its output (both streams) is collected in .out, its end
// in .exited.  Every program started is stopped when the run ends.
export function start(name, program, args, stdin = 'ignore') {
  const child = spawn(program, args, { stdio: [stdin, 'pipe', 'pipe'] });
  child.out = '';
  child.stdout.on('data', (d) => { child.out += d; });
  child.stderr.on('data', (d) => { child.out += d; });
  child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  child.name = name;
  children.push(child);
  return child;
}

// Polls test every 100 ms until it gives a true value (returned), for at
// most the given seconds.
export async function until(what, test, seconds = 60) {
  const end = Date.now() + seconds * 1000;
  while (Date.now() < end) {
    const v = await test();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('gave up waiting for ' + what);
}

// Runs main; an exception counts as a failure and prints the programs'
// last output.  Then stops the programs, prints the tally and exits.
export async function run(main) {
  try {
    await main();
  } catch (e) {
    failed++;
    console.log('not ok - ' + (e && e.stack ? e.stack : e));
    for (const c of children) console.log('--- output of ' + c.name + ' (last 3000 bytes)\n' + c.out.slice(-3000));
  } finally {
    for (const c of children) if (c.exitCode === null && c.signalCode === null) c.kill('SIGTERM');
  }
  console.log(passed + ' passed, ' + failed + ' failed');
  process.exit(failed === 0 ? 0 : 1);
}
