// Plays out a longest mate with Korvale on both sides, from tables the writer made.
//
// For each position given, with its mate distance N in moves (the side to move wins), the
// engine is started with TabrionPath on the tables' folder and, as a GUI would do it, sent
// "position fen START moves ..." and "go depth 1" before every move. It must announce
// "score mate N" at the start, "score mate -(N - k)" for the defender after the winner's k-th
// move and "score mate N - k" for the winner after the defender's reply, and the winner's N-th
// move must mate. Both sides play the engine's best move; every move is checked with chessops
// (an independent implementation of the rules). The fifty-move rule is switched off in the
// engine (Tabrion50MoveRule false): distances to mate count moves to mate whatever the
// halfmove clock says, and the longest mates of five pieces go past fifty moves without a
// capture or a pawn move.
//
// Usage: node bench/tbgen_mate_demo.mjs --engine BIN --tables DIR FEN:N [FEN:N ...]
// Prints the moves and one line per position; the exit status is 0 only when every position
// was mated in exactly N moves with the announced distances.
import { spawn } from 'node:child_process';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
// chessops is installed for the move-generation oracle of the tests.
const chessops = (module) => import(pathToFileURL(join(root, 'tests/oracle/node_modules/chessops/dist/esm', module + '.js')).href);
const { Chess } = await chessops('chess');
const { parseFen, makeFen } = await chessops('fen');
const { parseUci, makeUci } = await chessops('util');

const args = process.argv.slice(2);
const opt = (name) => {
  const i = args.indexOf('--' + name);
  if (i < 0) return undefined;
  const v = args[i + 1];
  args.splice(i, 2);
  return v;
};
const engine = opt('engine');
const tables = opt('tables');
const cases = args.map((a) => {
  const i = a.lastIndexOf(':');
  return { fen: a.slice(0, i), moves: Number(a.slice(i + 1)) };
});
if (!engine || !tables || !cases.length || cases.some((c) => !(c.moves > 0))) {
  console.error('usage: node bench/tbgen_mate_demo.mjs --engine BIN --tables DIR FEN:N [FEN:N ...]');
  process.exit(2);
}

class Engine {
  constructor() {
    this.proc = spawn(engine, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.buffer = '';
    this.lines = [];
    this.waiters = [];
    this.exited = false;
    this.proc.stdout.on('data', (d) => {
      this.buffer += d;
      let nl;
      while ((nl = this.buffer.indexOf('\n')) >= 0) {
        this.lines.push(this.buffer.slice(0, nl).replace(/\r$/, ''));
        this.buffer = this.buffer.slice(nl + 1);
      }
      this.wake();
    });
    this.proc.on('exit', () => {
      this.exited = true;
      this.wake();
    });
    this.proc.stdin.on('error', () => {});
  }
  wake() {
    const w = this.waiters;
    this.waiters = [];
    w.forEach((f) => f());
  }
  send(line) {
    if (!this.exited) this.proc.stdin.write(line + '\n');
  }
  // The lines up to and including the first that matches re; null at the deadline or when the
  // engine ends.
  async until(re, timeoutMs = 60000) {
    const deadline = Date.now() + timeoutMs;
    const seen = [];
    for (;;) {
      while (this.lines.length) {
        const line = this.lines.shift();
        seen.push(line);
        if (re.test(line)) return seen;
      }
      if (this.exited || Date.now() >= deadline) return null;
      await new Promise((res) => {
        this.waiters.push(res);
        setTimeout(res, 50);
      });
    }
  }
  async close() {
    this.send('quit');
    this.proc.stdin.end();
    const deadline = Date.now() + 10000;
    while (!this.exited && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
    if (!this.exited) this.proc.kill('SIGKILL');
  }
}

async function playOut({ fen, moves: N }) {
  const setup = parseFen(fen);
  if (setup.isErr) return `bad FEN ${fen}`;
  const pos = Chess.fromSetup(setup.unwrap());
  if (pos.isErr) return `illegal position ${fen}`;
  const game = pos.unwrap();
  const e = new Engine();
  e.send('uci');
  if (!(await e.until(/^uciok/))) return 'no uciok';
  e.send(`setoption name TabrionPath value ${tables}`);
  e.send('setoption name Tabrion50MoveRule value false');
  e.send('isready');
  const ready = await e.until(/^readyok/);
  if (!ready) return 'no readyok';
  const found = ready.find((l) => l.startsWith('info string Found'));
  if (found) console.log(`  ${found}`);
  const played = [];
  let fault = null;
  for (let ply = 0; ; ply++) {
    const winner = ply % 2 === 0;
    const left = N - Math.floor(ply / 2);  // the winner's moves still to come
    if (game.isEnd()) {
      if (!game.isCheckmate() || winner) fault = `game over after ${ply} plies without the defender mated`;
      else if (ply !== 2 * N - 1) fault = `mated after ${(ply + 1) / 2} moves, announced ${N}`;
      break;
    }
    if (ply >= 2 * N - 1) {
      fault = `no mate after ${N} moves: ${makeFen(game.toSetup())}`;
      break;
    }
    e.send(`position fen ${fen}${played.length ? ' moves ' + played.join(' ') : ''}`);
    e.send('go depth 1');
    const out = await e.until(/^bestmove/);
    if (!out) {
      fault = `no bestmove at ply ${ply}`;
      break;
    }
    const scores = out.filter((l) => / multipv 1 /.test(l) && / score /.test(l));
    const score = scores.length ? scores[scores.length - 1].match(/ score (\w+ -?\d+)/)[1] : 'none';
    // After the winner's k-th move the defender is mated in N - k moves.
    const expected = winner ? `mate ${left}` : `mate -${left - 1}`;
    if (score !== expected) {
      fault = `ply ${ply} (${makeFen(game.toSetup())}): engine says "score ${score}", expected "score ${expected}"`;
      break;
    }
    const uci = out[out.length - 1].split(/\s+/)[1];
    const move = parseUci(uci);
    if (!move || !game.isLegal(move)) {
      fault = `ply ${ply}: illegal best move ${uci} in ${makeFen(game.toSetup())}`;
      break;
    }
    if (ply === 0) console.log(`  ${fen}: engine announces score ${score}`);
    game.play(move);
    played.push(makeUci(move));
  }
  await e.close();
  console.log(`  moves: ${played.join(' ')}`);
  return fault;
}

let failed = 0;
for (const c of cases) {
  const fault = await playOut(c);
  if (fault) failed++;
  console.log(`${c.fen}: ${fault ? 'FAULT: ' + fault : `mate in exactly ${c.moves} moves, every distance as announced`}`);
}
process.exit(failed ? 1 : 0);
