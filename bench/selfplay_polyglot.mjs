// Plays Korvale against itself through Debian's polyglot adapter, which turns an xboard session
// into UCI: this script is the xboard referee of both sides, polyglot drives each engine the
// way an xboard GUI's adapter does (uci, setoption, ucinewgame, isready, position ... moves,
// go with clocks, go ponder, ponderhit, stop, quit).
//
// Every move is checked with chessops (an independent implementation of the rules), the clocks
// are kept here, and a game ends by mate, stalemate, the fifty-move rule, threefold repetition,
// insufficient material, a move limit, or a fault: an illegal move, a lost move (no answer
// within the side's clock plus a grace period), a lost flag, or an engine that dies.
//
// Usage: node bench/selfplay_polyglot.mjs --engine BIN [--games N] [--tc SECONDS] [--inc SECONDS]
//          [--max-plies N] [--polyglot PATH] [--hash MB] [--threads N] [--ponder] [--log DIR]
//          [--seed N] [--vary]
// --vary changes Hash and Threads between games and lets one side ponder in every other game.
// Prints one line per game and a summary; the exit status is 0 only when no fault was seen.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
// chessops is installed for the move-generation oracle of the tests.
const chessops = (module) => import(pathToFileURL(join(root, 'tests/oracle/node_modules/chessops/dist/esm', module + '.js')).href);
const { Chess, normalizeMove } = await chessops('chess');
const { makeFen } = await chessops('fen');
const { parseUci } = await chessops('util');

const args = process.argv.slice(2);
const opt = (name, def) => {
  const i = args.indexOf('--' + name);
  return i < 0 ? def : args[i + 1];
};
const flag = (name) => args.includes('--' + name);

const engine = opt('engine');
const polyglot = opt('polyglot', existsSync('/usr/games/polyglot') ? '/usr/games/polyglot' : 'polyglot');
const games = Number(opt('games', 2));
const tc = Number(opt('tc', 3));
const inc = Number(opt('inc', 0.05));
const maxPlies = Number(opt('max-plies', 300));
const baseHash = Number(opt('hash', 16));
const baseThreads = Number(opt('threads', 1));
const vary = flag('vary');
const ponderAlways = flag('ponder');
const graceMs = 5000;
let seed = Number(opt('seed', 1));
const random = () => {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed / 2147483648;
};
if (!engine) {
  console.error('usage: node selfplay_polyglot.mjs --engine BIN [options]');
  process.exit(2);
}
const logDir = opt('log') ?? mkdtempSync(join(tmpdir(), 'korvale-selfplay-'));
mkdirSync(logDir, { recursive: true });

// One side: a polyglot process with Korvale behind it, spoken to in xboard.
class Side {
  constructor(name, logFile) {
    this.name = name;
    this.logFile = logFile;
    this.proc = spawn(polyglot, ['-noini', '-ec', engine, '-log', 'true', '-lf', logFile], {
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.buffer = '';
    this.lines = [];
    this.waiters = [];
    this.exited = null;
    this.sent = 0;
    this.proc.stdout.on('data', (d) => this.receive(d));
    this.proc.stderr.on('data', (d) => (this.stderr = (this.stderr ?? '') + d));
    this.proc.on('exit', (code, signal) => {
      this.exited = { code, signal };
      this.wake();
    });
    this.proc.stdin.on('error', () => {});
  }
  receive(data) {
    this.buffer += data;
    let nl;
    while ((nl = this.buffer.indexOf('\n')) >= 0) {
      this.lines.push(this.buffer.slice(0, nl).replace(/\r$/, ''));
      this.buffer = this.buffer.slice(nl + 1);
    }
    this.wake();
  }
  wake() {
    const w = this.waiters;
    this.waiters = [];
    w.forEach((f) => f());
  }
  send(line) {
    if (this.exited) return;
    this.sent++;
    this.proc.stdin.write(line + '\n');
  }
  // Resolves with the first line matching re (earlier lines are dropped), or null at the
  // deadline or when the process ends.
  async expect(re, timeoutMs) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      while (this.lines.length) {
        const line = this.lines.shift();
        if (re.test(line)) return line;
      }
      if (this.exited || Date.now() >= deadline) return null;
      await new Promise((res) => {
        this.waiters.push(res);
        setTimeout(res, Math.min(50, Math.max(1, deadline - Date.now())));
      });
    }
  }
  async close() {
    this.send('quit');
    this.proc.stdin.end();
    const deadline = Date.now() + 10000;
    while (!this.exited && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
    if (!this.exited) {
      this.proc.kill('SIGKILL');
      return false;
    }
    return this.exited.code === 0;
  }
  // UCI commands polyglot sent to the engine, from its log.
  uciCommands() {
    try {
      return readFileSync(this.logFile, 'utf8').split('\n').filter((l) => l.includes('Adapter->Engine:')).length;
    } catch {
      return 0;
    }
  }
}

const totals = { games: 0, plies: 0, uci: 0, xboard: 0, white: 0, black: 0, draws: 0, faults: [] };

async function playGame(number) {
  const hash = vary ? [1, 4, 16, 32][number % 4] : baseHash;
  const threads = vary ? [1, 2, 3, 1][number % 4] : baseThreads;
  const ponder = ponderAlways || (vary && number % 2 === 1);
  const sides = [0, 1].map((i) => new Side(`side${i}`, join(logDir, `game${number}-side${i}.log`)));
  // Alternate colours: white is side (number % 2).
  const white = sides[number % 2], black = sides[1 - (number % 2)];
  const fault = (text) => {
    totals.faults.push(`game ${number}: ${text}`);
    return text;
  };
  let result = null, reason = '';
  try {
    for (const s of sides) {
      s.send('xboard');
      s.send('protover 2');
    }
    for (const s of sides)
      if (!(await s.expect(/^feature .*done=1/, 20000))) throw fault(`${s.name}: no handshake`);
    for (const s of sides) {
      s.send(`option Hash=${hash}`);
      s.send(`option Threads=${threads}`);
      s.send('new');
      s.send(`level 0 ${Math.floor(tc / 60)}:${String(Math.floor(tc % 60)).padStart(2, '0')} ${inc}`);
      s.send('post');
      s.send(s === white && ponder ? 'hard' : 'easy');
      s.send('ping 1');
    }
    for (const s of sides) if (!(await s.expect(/^pong 1/, 20000))) throw fault(`${s.name}: no pong`);

    const pos = Chess.default();
    const clock = new Map([[white, tc * 1000], [black, tc * 1000]]);
    const seen = new Map();
    let toMove = white, plies = 0, lastMove = null;
    for (;;) {
      const other = toMove === white ? black : white;
      toMove.send(`time ${Math.max(0, Math.round(clock.get(toMove) / 10))}`);
      toMove.send(`otim ${Math.max(0, Math.round(clock.get(other) / 10))}`);
      const started = Date.now();
      if (lastMove) toMove.send(`usermove ${lastMove}`);
      else toMove.send('go');
      const line = await toMove.expect(/^(move |resign|Illegal move|Error|tellusererror|[01]-[01]|1\/2-1\/2)/, clock.get(toMove) + graceMs);
      const used = Date.now() - started;
      if (!line) {
        throw fault(toMove.exited ? `${toMove.name} died (${JSON.stringify(toMove.exited)})` : `${toMove.name}: no move after ${used} ms`);
      }
      if (!line.startsWith('move ')) throw fault(`${toMove.name}: "${line}" at ply ${plies}`);
      clock.set(toMove, clock.get(toMove) - used);
      if (clock.get(toMove) < 0) throw fault(`${toMove.name} lost on time at ply ${plies} (${-clock.get(toMove)} ms over)`);
      clock.set(toMove, clock.get(toMove) + inc * 1000);

      const text = line.slice(5).trim();
      const move = parseUci(text);
      const normalized = move && normalizeMove(pos, move);
      if (!normalized || !pos.isLegal(normalized)) throw fault(`illegal move ${text} in ${makeFen(pos.toSetup())}`);
      pos.play(normalized);
      plies++;
      lastMove = text;

      const key = makeFen(pos.toSetup()).split(' ').slice(0, 4).join(' ');
      seen.set(key, (seen.get(key) ?? 0) + 1);
      if (pos.isCheckmate()) {
        result = pos.turn === 'white' ? '0-1' : '1-0';
        reason = 'mate';
      } else if (pos.isStalemate()) (result = '1/2-1/2'), (reason = 'stalemate');
      else if (pos.isInsufficientMaterial()) (result = '1/2-1/2'), (reason = 'insufficient material');
      else if (pos.halfmoves >= 100) (result = '1/2-1/2'), (reason = 'fifty moves');
      else if (seen.get(key) >= 3) (result = '1/2-1/2'), (reason = 'repetition');
      else if (plies >= maxPlies) (result = '1/2-1/2'), (reason = 'move limit');
      if (result) break;
      toMove = other;
    }
    for (const s of sides) s.send(`result ${result} {${reason}}`);
    // The side that did not make the last move still has it to take in: make sure both are
    // alive and answering before they are told to quit.
    for (const s of sides) {
      s.send('ping 2');
      if (!(await s.expect(/^pong 2/, 20000))) fault(`${s.name}: no pong after the game`);
    }
    totals.plies += plies;
    if (result === '1-0') totals.white++;
    else if (result === '0-1') totals.black++;
    else totals.draws++;
    console.log(`game ${number}: ${result} by ${reason} in ${plies} plies (Hash ${hash}, Threads ${threads}${ponder ? ', white ponders' : ''})`);
  } catch (e) {
    console.log(`game ${number}: FAULT ${e}`);
  } finally {
    for (const s of sides) {
      const clean = await s.close();
      if (!clean) fault(`${s.name}: polyglot or the engine did not end cleanly ${JSON.stringify(s.exited)}`);
      // The engine's standard error reaches us through polyglot: a sanitizer build reports there.
      if (/Sanitizer|runtime error/.test(s.stderr ?? '')) fault(`${s.name}: ${s.stderr.slice(0, 2000)}`);
      totals.uci += s.uciCommands();
      totals.xboard += s.sent;
    }
    totals.games++;
  }
}

for (let g = 0; g < games; g++) await playGame(g);
console.log(
  `games ${totals.games}, plies ${totals.plies}, white wins ${totals.white}, black wins ${totals.black}, ` +
    `draws ${totals.draws}, xboard commands ${totals.xboard}, UCI commands to the engines ${totals.uci}, ` +
    `faults ${totals.faults.length}`,
);
for (const f of totals.faults) console.log('fault: ' + f);
if (!opt('log') && totals.faults.length === 0) rmSync(logDir, { recursive: true, force: true });
else console.log(`polyglot logs in ${logDir}`);
process.exit(totals.faults.length ? 1 : 0);
