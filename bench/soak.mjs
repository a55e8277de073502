// Load and soak run against one long-lived engine process:
//   1. go/stop cycles: "go" of every kind (infinite, ponder, clocks, depth, nodes, movetime,
//      mate, searchmoves) on positions from random games, stopped after a random short delay
//      or left to end by themselves, with Threads and Hash changed between searches and a
//      64-thread stretch; every "go" must get exactly one legal "bestmove".
//   2. fast games of the engine against itself on the clock in the same process, with
//      "ucinewgame" between games: no illegal move, no lost move, no time loss.
// Memory is sampled at checkpoints taken with the same settings (Threads 1, Hash 16, after
// "ucinewgame"): after the plateau the largest settings leave in the allocator, it must stay
// flat.
//
// Usage: node bench/soak.mjs --engine BIN [--cycles N] [--games N] [--seconds S] [--tc MS]
//          [--inc MS] [--seed N] [--max-growth MB]
// Ends after the cycles and games, or when S seconds have passed (default 600). Exit status 0
// only when no fault was seen.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const chessops = (m) => import(pathToFileURL(join(root, 'tests/oracle/node_modules/chessops/dist/esm', m + '.js')).href);
const { Chess, normalizeMove } = await chessops('chess');
const { makeFen, parseFen } = await chessops('fen');
const { parseUci, makeUci } = await chessops('util');

const args = process.argv.slice(2);
const opt = (name, def) => {
  const i = args.indexOf('--' + name);
  return i < 0 ? def : args[i + 1];
};
const engine = opt('engine');
const cycles = Number(opt('cycles', 5000));
const games = Number(opt('games', 20));
const seconds = Number(opt('seconds', 600));
const tc = Number(opt('tc', 2000));
const inc = Number(opt('inc', 20));
const maxGrowth = Number(opt('max-growth', 16));
let seed = Number(opt('seed', 7));
if (!engine) {
  console.error('usage: node soak.mjs --engine BIN [options]');
  process.exit(2);
}
const deadline = Date.now() + seconds * 1000;
const random = () => {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed / 2147483648;
};
const pick = (a) => a[Math.floor(random() * a.length)];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const proc = spawn(engine, [], { stdio: ['pipe', 'pipe', 'pipe'] });
let buffer = '', lines = [], waiters = [], exited = null, stderr = '';
proc.stdout.on('data', (d) => {
  buffer += d;
  let nl;
  while ((nl = buffer.indexOf('\n')) >= 0) {
    lines.push(buffer.slice(0, nl));
    buffer = buffer.slice(nl + 1);
  }
  waiters.splice(0).forEach((f) => f());
});
proc.stderr.on('data', (d) => (stderr += d));
proc.on('exit', (code, signal) => {
  exited = { code, signal };
  waiters.splice(0).forEach((f) => f());
});
proc.stdin.on('error', () => {});

const stats = { commands: 0, gos: 0, bestmoves: 0, stops: 0, faults: [], maxStopLatency: 0, games: 0, plies: 0, rss: [] };
const fault = (t) => {
  stats.faults.push(t);
  console.log('FAULT: ' + t);
};
const send = (l) => {
  stats.commands++;
  proc.stdin.write(l + '\n');
};
// Waits for a line matching re; counts every bestmove line it passes.
async function expect(re, ms) {
  const end = Date.now() + ms;
  for (;;) {
    while (lines.length) {
      const l = lines.shift();
      if (l.startsWith('bestmove ')) stats.bestmoves++;
      if (re.test(l)) return l;
    }
    if (exited || Date.now() >= end) return null;
    await new Promise((r) => {
      waiters.push(r);
      setTimeout(r, Math.max(1, Math.min(50, end - Date.now())));
    });
  }
}
async function sync(what) {
  send('isready');
  if (!(await expect(/^readyok$/, 60000))) throw new Error(`no readyok (${what})`);
}
function rssMB() {
  try {
    const m = readFileSync(`/proc/${proc.pid}/status`, 'utf8').match(/VmRSS:\s+(\d+) kB/);
    return m ? Number(m[1]) / 1024 : NaN;
  } catch {
    return NaN;
  }
}
async function checkpoint(label) {
  send('setoption name Threads value 1');
  send('setoption name Hash value 16');
  send('ucinewgame');
  await sync('checkpoint');
  const mb = rssMB();
  stats.rss.push(mb);
  console.log(`${label}: RSS ${mb.toFixed(1)} MB, ${stats.commands} commands, ${stats.gos} searches`);
}

// Positions from random games: openings, middlegames, endgames, mates and stalemates.
function randomPosition() {
  const pos = Chess.default();
  const plies = Math.floor(random() * 120);
  const moves = [];
  for (let i = 0; i < plies; i++) {
    const all = [];
    for (const [from, dests] of pos.allDests()) for (const to of dests) all.push({ from, to });
    if (!all.length) break;
    let m = pick(all);
    const piece = pos.board.get(m.from);
    if (piece.role === 'pawn' && (m.to >> 3 === 7 || m.to >> 3 === 0)) m = { ...m, promotion: pick(['queen', 'knight']) };
    moves.push(uciText(pos, m));
    pos.play(m);
  }
  return { pos, command: 'position startpos' + (moves.length ? ' moves ' + moves.join(' ') : '') };
}
// Coordinate text of a chessops move in standard notation (castling as the king's step).
function uciText(pos, m) {
  const piece = pos.board.get(m.from);
  const own = pos.board.get(m.to);
  if (piece && piece.role === 'king' && own && own.color === piece.color) {
    const to = (m.from & ~7) + ((m.to & 7) > (m.from & 7) ? 6 : 2);
    return makeUci({ from: m.from, to });
  }
  return makeUci(m);
}
function legal(pos, text) {
  const m = text === '(none)' ? undefined : parseUci(text);
  return !!m && pos.isLegal(normalizeMove(pos, m));
}
function hasMoves(pos) {
  for (const [, d] of pos.allDests()) if (d.nonEmpty()) return true;
  return false;
}

async function cyclesPhase() {
  const kinds = ['infinite', 'ponder', 'clock', 'depth', 'nodes', 'movetime', 'mate', 'searchmoves', 'ponderhit'];
  for (let c = 0; c < cycles && Date.now() < deadline; c++) {
    // The checkpoint first: the settings chosen after it hold for the next 100 cycles (64
    // threads from cycle 500 to 599, 1500 to 1599, ...).
    if (c % 500 === 0) await checkpoint(`cycle ${c}`);
    if (c % 100 === 0) {
      const threads = c % 1000 === 500 ? 64 : 1 + Math.floor(random() * 8);
      send(`setoption name Threads value ${threads}`);
      send(`setoption name Hash value ${1 << Math.floor(random() * 8)}`);
      await sync('settings');
    }
    const { pos, command } = randomPosition();
    const kind = pick(kinds);
    let go = 'go';
    if (kind === 'infinite') go += ' infinite';
    else if (kind === 'ponder' || kind === 'ponderhit') go += ' ponder wtime 100 btime 100';
    else if (kind === 'clock') go += ` wtime ${Math.floor(random() * 200)} btime ${Math.floor(random() * 200)} winc 5 binc 5`;
    else if (kind === 'depth') go += ` depth ${1 + Math.floor(random() * 8)}`;
    else if (kind === 'nodes') go += ` nodes ${Math.floor(random() * 20000)}`;
    else if (kind === 'movetime') go += ` movetime ${Math.floor(random() * 20)}`;
    else if (kind === 'mate') go += ` mate ${1 + Math.floor(random() * 3)}`;
    else {
      const some = [];
      for (const [from, dests] of pos.allDests()) for (const to of dests) if (random() < 0.3) some.push(uciText(pos, { from, to }));
      go += ' searchmoves ' + (some.join(' ') || 'a1a1');
    }
    send(command);
    send(go);
    stats.gos++;
    const before = stats.bestmoves;
    const wait = Math.floor(random() * 20);
    if (wait) await sleep(wait);
    if (kind === 'ponderhit') send('ponderhit');
    const stopped = Date.now();
    send('stop');
    stats.stops++;
    const line = await expect(/^bestmove /, 60000);
    const latency = Date.now() - stopped;
    if (!line) throw new Error(`lost bestmove after "${go}" in cycle ${c}${exited ? ' (engine died: ' + JSON.stringify(exited) + ')' : ''}`);
    stats.maxStopLatency = Math.max(stats.maxStopLatency, latency);
    const move = line.split(' ')[1];
    if (kind === 'searchmoves' && move === '(none)') continue;
    if (move === '(none)' ? hasMoves(pos) : !legal(pos, move)) fault(`illegal bestmove ${move} after ${command} ${go}`);
    if (stats.bestmoves !== before + 1) fault(`${stats.bestmoves - before} bestmoves for one go in cycle ${c}`);
  }
}

async function gamesPhase() {
  for (let g = 0; g < games && Date.now() < deadline; g++) {
    send('ucinewgame');
    await sync('new game');
    const pos = Chess.default();
    const moves = [];
    const clock = [tc, tc];
    const seen = new Map();
    let result = null;
    while (!result) {
      const us = pos.turn === 'white' ? 0 : 1;
      send('position startpos' + (moves.length ? ' moves ' + moves.join(' ') : ''));
      const started = Date.now();
      send(`go wtime ${clock[0]} btime ${clock[1]} winc ${inc} binc ${inc}`);
      stats.gos++;
      const line = await expect(/^bestmove /, clock[us] + 5000);
      const used = Date.now() - started;
      if (!line) throw new Error(`lost bestmove in game ${g} at ply ${moves.length}`);
      clock[us] -= used;
      if (clock[us] < 0) {
        fault(`time loss in game ${g} at ply ${moves.length}: ${-clock[us]} ms over`);
        result = 'time';
        break;
      }
      clock[us] += inc;
      const move = line.split(' ')[1];
      if (!legal(pos, move)) {
        fault(`illegal move ${move} in game ${g}: ${makeFen(pos.toSetup())}`);
        break;
      }
      pos.play(normalizeMove(pos, parseUci(move)));
      moves.push(move);
      const key = makeFen(pos.toSetup()).split(' ').slice(0, 4).join(' ');
      seen.set(key, (seen.get(key) ?? 0) + 1);
      if (pos.isEnd()) result = pos.isCheckmate() ? 'mate' : 'draw';
      else if (pos.halfmoves >= 100 || seen.get(key) >= 3 || moves.length >= 300) result = 'draw';
    }
    stats.games++;
    stats.plies += moves.length;
    if (g % 5 === 4) await checkpoint(`game ${g + 1}`);
  }
}

let error = null;
try {
  await sync('start');
  await cyclesPhase();
  await gamesPhase();
  await checkpoint('end');
  send('quit');
  const end = Date.now() + 20000;
  while (!exited && Date.now() < end) await sleep(20);
  if (!exited) fault('the engine did not end after quit');
  else if (exited.code !== 0) fault(`exit ${JSON.stringify(exited)}`);
} catch (e) {
  error = e;
  fault(String(e.message ?? e));
  proc.kill('SIGKILL');
}
if (/Sanitizer|runtime error/.test(stderr)) fault('sanitizer report:\n' + stderr.slice(0, 4000));
// The allocator keeps what the largest settings needed (64 threads, a big table) after they are
// given back, so the first checkpoints set a plateau; a leak shows as the last checkpoint rising
// above the highest of the first half.
const settled = stats.rss.slice(1);
const firstHalf = settled.slice(0, Math.max(1, Math.floor(settled.length / 2)));
const growth = settled.length >= 2 ? settled[settled.length - 1] - Math.max(...firstHalf) : 0;
if (growth > maxGrowth) fault(`memory grew by ${growth.toFixed(1)} MB over the run`);
console.log(
  `searches ${stats.gos}, bestmoves ${stats.bestmoves}, stops ${stats.stops}, commands ${stats.commands}, ` +
    `games ${stats.games}, plies ${stats.plies}, slowest stop ${stats.maxStopLatency} ms, ` +
    `RSS at checkpoints ${stats.rss.map((x) => x.toFixed(1)).join(' ')} MB, faults ${stats.faults.length}`,
);
process.exit(stats.faults.length ? 1 : 0);
