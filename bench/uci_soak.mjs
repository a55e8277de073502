// A soak of fast games: this script is a UCI referee that drives two engine processes the way a
// chess GUI or tournament manager does and keeps both clocks itself. Every move is checked with
// chessops (an independent implementation of the rules), and each game is a fault record if any
// of these happens:
//   crash    an engine process ends (or a sanitizer report appears on its standard error)
//   hang     no "bestmove" within the side's clock plus a grace period, and no "readyok" either
//   lost     a "go" that did not get exactly one "bestmove": none (the engine still answers
//            "isready"), a second one, or one that comes while pondering before "ponderhit" or
//            "stop"
//   illegal  an illegal move or ponder move, a castling move in the wrong notation for the
//            variant, or "(none)"/"0000" with legal moves on the board
//   time     a "bestmove" that arrives after the side's remaining time plus a small fixed
//            tolerance (--tolerance, 10 ms) for this script's own latency
// A side's clock runs from the moment its "go" or "ponderhit" is written, or, on a ponder miss,
// its "stop" (whose "bestmove" must come and be legal in the pondered position; the fresh "go"
// carries the time left), to the moment its "bestmove" is read. A 1 ms heartbeat tells when this
// process itself was held up: a line read long after the last beat may have come in at any time
// since that beat, and is charged and judged from the beat. A time loss reports how long the
// engine's threads ran and waited for a processor during the move (Linux scheduler figures), so
// that a late reply of a starved engine is told from the engine's own timing.
//
// Games vary by a seeded draw per game: time control (1+0.01 to 10+0.1 seconds, mostly short),
// Threads 1 to 8 per side, Hash, pondering (one side, both or none), Chess960, random opening
// plies or the engines' own opening book, endgame tables on or off, and a fresh pair of
// processes or the previous pair reused with "ucinewgame". Games are adjudicated when both
// sides' scores agree on a decisive result or a dead draw (--no-adjudication to play on).
// Several games run at once, bounded by --concurrency and by --cores, a budget of searching
// threads (a game costs half of each side's Threads, all of them for a side that ponders).
//
// Usage: node bench/uci_soak.mjs --engine BIN [--games N] [--concurrency N] [--cores N]
//          [--seed N] [--game K] [--minutes M] [--log DIR] [--tolerance MS] [--grace MS]
//          [--tc LIST] [--threads LIST] [--books DIR] [--tablebases DIR] [--no-adjudication]
// --game K replays game K of the seed alone (same settings and opening) with its transcript.
// --tc "1+0.01:6,2+0.02:2" and --threads "1:6,2:2,8:1" replace the weighted lists.
// --minutes M stops starting new games after M minutes. Prints a line per fault with a
// reproducible record, a progress line every 250 games and a summary; exit status 0 only when
// no fault was seen. Needs chessops (make deps).
// A long run: --games 10400 --concurrency 16 --cores 13 --log DIR takes about an hour and keeps
// about 8 cores busy. On a machine shared with other work, give the run its processors (fewer
// games at once, or a higher priority: under Linux's automatic session groups "nice" alone does
// not help against other sessions, /proc/PID/autogroup does): a move that an engine starved of
// processor time sends late is still a time loss here, and its fault line shows the waiting.
import { spawn } from 'node:child_process';
import { appendFileSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { monitorEventLoopDelay, performance } from 'node:perf_hooks';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const chessops = (m) => import(pathToFileURL(join(root, 'tests/oracle/node_modules/chessops/dist/esm', m + '.js')).href);
const { Chess, castlingSide, normalizeMove } = await chessops('chess');
const { makeFen, parseFen } = await chessops('fen');
const { parseUci, makeUci } = await chessops('util');

const args = process.argv.slice(2);
const opt = (name, def) => {
  const i = args.indexOf('--' + name);
  return i < 0 ? def : args[i + 1];
};
const flag = (name) => args.includes('--' + name);
const engineBin = opt('engine');
if (!engineBin || !existsSync(engineBin)) {
  console.error('usage: node bench/uci_soak.mjs --engine BIN [options] (see the head of this file)');
  process.exit(2);
}
const games = Number(opt('games', 100));
const concurrency = Number(opt('concurrency', 4));
const cores = Number(opt('cores', concurrency));
const seed = Number(opt('seed', 1));
const only = opt('game') === undefined ? null : Number(opt('game'));
const minutes = Number(opt('minutes', 1e9));
const tolerance = Number(opt('tolerance', 10));
const grace = Number(opt('grace', 3000));
const adjudicate = !flag('no-adjudication');
const logDir = opt('log');
const books = opt('books', join(root, '../shared/books'));
const tablebases = opt('tablebases', join(root, '../shared/tablebases'));
const bookFile = existsSync(join(books, 'performance.bin')) ? join(books, 'performance.bin') : null;
const tbPath = existsSync(tablebases) ? tablebases : null;
const maxPlies = 400;

// "a+b:w,..." -> [[value, weight], ...]
const weighted = (text, parse) =>
  text.split(',').map((item) => {
    const [v, w] = item.split(':');
    return [parse(v), Number(w ?? 1)];
  });
const tcList = weighted(opt('tc', '1+0.01:91,2+0.02:3,3+0.03:2,5+0.05:2,10+0.1:1'), (v) => {
  const [base, inc] = v.split('+').map(Number);
  if (!(base >= 0.001) || !(inc >= 0)) throw new Error(`bad time control ${v}`);
  return { name: v, base: base * 1000, inc: inc * 1000 };
});
const threadList = weighted(opt('threads', '1:84,2:8,3:2,4:3,6:1,8:2'), Number);

if (logDir) mkdirSync(logDir, { recursive: true });
const out = (line) => {
  console.log(line);
  if (logDir) appendFileSync(join(logDir, 'soak.log'), line + '\n');
};

// A small seeded generator per game, so that game K of a seed is drawn the same way alone.
const rngFor = (game) => {
  let a = (seed * 0x9e3779b1 + game * 0x85ebca6b + 0x6d2b79f5) >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
};
const pickWeighted = (random, list) => {
  let x = random() * list.reduce((s, [, w]) => s + w, 0);
  for (const [v, w] of list) if ((x -= w) < 0) return v;
  return list[list.length - 1][0];
};

// The back rank of Chess960 start position n (0..959) in the usual numbering.
const chess960Rank = (n) => {
  const rank = Array(8).fill(null);
  rank[(n % 4) * 2 + 1] = 'b';
  n = Math.floor(n / 4);
  rank[(n % 4) * 2] = 'b';
  n = Math.floor(n / 4);
  const free = () => rank.map((p, i) => (p ? -1 : i)).filter((i) => i >= 0);
  rank[free()[n % 6]] = 'q';
  n = Math.floor(n / 6);
  const knights = [[0, 1], [0, 2], [0, 3], [0, 4], [1, 2], [1, 3], [1, 4], [2, 3], [2, 4], [3, 4]][n];
  const f = free();
  for (const k of knights) rank[f[k]] = 'n';
  const [r1, k, r2] = free();
  rank[r1] = 'r';
  rank[k] = 'k';
  rank[r2] = 'r';
  return rank.join('');
};

// The move in the notation a UCI engine uses: king-to-rook for Chess960, king two squares else.
const uciOf = (pos, move, chess960) => {
  const side = castlingSide(pos, move);
  if (side && !chess960 && pos.board[pos.turn].has(move.to))
    return makeUci({ from: move.from, to: (move.from & ~7) + (side === 'h' ? 6 : 2) });
  return makeUci(move);
};
// The legal move meant by an engine's text, or a reason why there is none.
const readMove = (pos, text, chess960) => {
  const move = parseUci(text);
  if (!move || text.length !== (move.promotion ? 5 : 4)) return { why: `unreadable move "${text}"` };
  const side = castlingSide(pos, move);
  if (side && pos.board.king.has(move.from)) {
    const toRook = pos.board[pos.turn].has(move.to);
    if (chess960 && !toRook) return { why: `castling ${text} not written king-takes-rook in Chess960` };
    if (!chess960 && toRook) return { why: `castling ${text} written king-takes-rook in standard chess` };
  }
  const normal = normalizeMove(pos, move);
  if (!pos.isLegal(normal)) return { why: `illegal move ${text}` };
  return { move: normal };
};

const drawSettings = (game) => {
  const random = rngFor(game);
  const tc = pickWeighted(random, tcList);
  const chess960 = random() < 0.12;
  const ponderDraw = random();
  const s = {
    game,
    tc: tc.name,
    base: tc.base,
    inc: tc.inc,
    threads: [pickWeighted(random, threadList), pickWeighted(random, threadList)],
    hash: [[4, 8, 16, 32, 64][Math.floor(random() * 5)], [4, 8, 16, 32, 64][Math.floor(random() * 5)]],
    ponder: ponderDraw < 0.08 ? [true, false] : ponderDraw < 0.16 ? [false, true] : ponderDraw < 0.25 ? [true, true] : [false, false],
    chess960,
    book: !chess960 && bookFile !== null && random() < 0.3,
    tb: tbPath !== null && random() < 0.3,
    reuse: random() < 0.75,
  };
  // The start: a Chess960 back rank or the standard one, then a few random plies (fewer in
  // front of a book, which takes over from there).
  const fen = chess960
    ? (() => {
        const r = chess960Rank(Math.floor(random() * 960));
        return `${r}/pppppppp/8/8/8/8/PPPPPPPP/${r.toUpperCase()} w KQkq - 0 1`;
      })()
    : null;
  for (let attempt = 0; ; attempt++) {
    const pos = fen ? Chess.fromSetup(parseFen(fen).unwrap()).unwrap() : Chess.default();
    const count = s.book ? Math.floor(random() * 3) : 2 + Math.floor(random() * 7);
    const moves = [];
    for (let i = 0; i < count && !pos.isEnd(); i++) {
      const all = [];
      for (const [from, dests] of pos.allDests()) for (const to of dests) all.push({ from, to });
      let m = all[Math.floor(random() * all.length)];
      if (pos.board.pawn.has(m.from) && (m.to >> 3 === 0 || m.to >> 3 === 7)) m = { ...m, promotion: 'queen' };
      moves.push(uciOf(pos, m, chess960));
      pos.play(m);
    }
    if (!pos.isEnd() || attempt > 20) {
      s.fen = fen;
      s.opening = moves;
      break;
    }
  }
  // The threads a game keeps busy on average: a side searches on its own time, half of the
  // game, and on the opponent's time too when it ponders.
  s.cost = s.threads.reduce((sum, t, i) => sum + (s.ponder[i] ? t : t / 2), 0);
  return s;
};

const positionCommand = (s, moves) =>
  (s.fen ? `position fen ${s.fen}` : 'position startpos') + (moves.length ? ' moves ' + moves.join(' ') : '');
const describe = (s) =>
  `tc ${s.tc}, Threads ${s.threads.join('/')}, Hash ${s.hash.join('/')}, ponder ${s.ponder.map((p) => (p ? 'on' : 'off')).join('/')}` +
  `${s.chess960 ? ', Chess960' : ''}${s.book ? ', book' : ''}${s.tb ? ', tables' : ''}${s.reuse ? ', reused processes' : ''}`;

class Fault extends Error {
  constructor(kind, text) {
    super(text);
    this.kind = kind;
  }
}

// One engine process, spoken to in UCI. Lines are stamped when read.
class Engine {
  constructor(name) {
    this.name = name;
    this.proc = spawn(engineBin, [], { stdio: ['pipe', 'pipe', 'pipe'] });
    this.buffer = '';
    this.stderr = '';
    this.exited = null;
    this.quitting = false;
    this.waiter = null;
    this.bestmoves = []; // bestmove lines read and not yet taken
    this.owed = 0; // "go" commands sent and not yet answered
    this.pondering = false; // a "go ponder" with no "ponderhit" or "stop" sent yet
    this.problems = []; // faults seen outside a wait (a bestmove nobody asked for)
    this.transcript = [];
    this.score = null;
    this.proc.stdin.on('error', () => {});
    this.proc.stdout.on('data', (d) => {
      const t = performance.now();
      // A reading well after the last heartbeat of this process means our own event loop (or
      // the process) was held up: the line came in at some time between the two.
      const early = t - heartbeat > 5 ? heartbeat : t;
      if (early < t) (totals.delayed++, (totals.maxDelay = Math.max(totals.maxDelay, t - early)));
      this.buffer += d;
      let nl;
      while ((nl = this.buffer.indexOf('\n')) >= 0) {
        const line = this.buffer.slice(0, nl).replace(/\r$/, '');
        this.buffer = this.buffer.slice(nl + 1);
        this.read(line, t, early);
      }
    });
    this.proc.stderr.on('data', (d) => {
      if (this.stderr.length < 20000) this.stderr += d;
    });
    this.proc.on('exit', (code, signal) => {
      this.exited = { code, signal };
      this.transcript.push(`${performance.now().toFixed(1)} exit ${code} ${signal}`);
      if (this.waiter) this.settle(null);
    });
  }
  send(line) {
    this.transcript.push(`${performance.now().toFixed(1)} > ${line}`);
    if (!this.exited) this.proc.stdin.write(line + '\n');
  }
  read(line, t, early) {
    if (this.transcript.length < 40000) this.transcript.push(`${t.toFixed(1)} < ${line}`);
    if (line.startsWith('info ')) {
      if (line.includes(' time ')) this.lastInfo = line;
      const m = / score (cp|mate) (-?\d+)/.exec(line);
      if (m) this.score = m[1] === 'cp' ? Number(m[2]) : Math.sign(Number(m[2]) || -1) * 100000;
      return;
    }
    if (line.startsWith('bestmove')) {
      if (this.owed === 0) {
        this.problems.push(new Fault('lost', `${this.name}: "${line}" with no "go" waiting for it`));
        return;
      }
      if (this.pondering) this.problems.push(new Fault('lost', `${this.name}: "${line}" while pondering, before "ponderhit" or "stop"`));
      this.owed--;
      this.bestmoves.push({ line, t, early });
    }
    if (this.waiter && this.waiter.test(line)) this.settle({ line, t });
  }
  settle(value) {
    const w = this.waiter;
    this.waiter = null;
    clearTimeout(w.timer);
    w.resolve(value);
  }
  // The next line that passes test, or null on a timeout or an exit.
  wait(test, ms) {
    return new Promise((resolvePromise) => {
      if (this.exited) return resolvePromise(null);
      this.waiter = { test, resolve: resolvePromise, timer: setTimeout(() => this.settle(null), ms) };
    });
  }
  go(command) {
    this.score = null;
    this.lastInfo = null;
    this.owed++;
    this.send(command);
  }
  // The answer to the outstanding "go", within ms.
  async bestmove(ms) {
    if (!this.bestmoves.length && !(await this.wait((l) => l.startsWith('bestmove'), ms))) {
      if (this.exited) throw this.crash();
      // No answer in time: an engine that still answers "isready" has lost the bestmove, one
      // that does not has hung.
      this.send('isready');
      const ready = await this.wait((l) => l === 'readyok', 2000);
      if (this.exited) throw this.crash();
      throw new Fault(ready ? 'lost' : 'hang', `${this.name}: no "bestmove" within ${Math.round(ms)} ms${ready ? ' (still answers isready)' : ', no "readyok"'}`);
    }
    return this.bestmoves.shift();
  }
  async handshake(ms) {
    this.send('isready');
    if (!(await this.wait((l) => l === 'readyok', ms))) {
      if (this.exited) throw this.crash();
      throw new Fault('hang', `${this.name}: no "readyok" within ${ms} ms`);
    }
  }
  crash() {
    return new Fault('crash', `${this.name}: process ended (${JSON.stringify(this.exited)})${this.stderr ? ' stderr: ' + this.stderr.slice(0, 500) : ''}`);
  }
  check() {
    if (this.exited && !this.quitting) throw this.crash();
    if (/Sanitizer|runtime error/.test(this.stderr)) throw new Fault('crash', `${this.name}: ${this.stderr.slice(0, 1000)}`);
    if (this.problems.length) throw this.problems.shift();
  }
  async quit() {
    this.quitting = true;
    if (!this.exited) {
      this.send('quit');
      await new Promise((r) => {
        const timer = setTimeout(r, 5000);
        this.proc.on('exit', () => (clearTimeout(timer), r()));
        if (this.exited) (clearTimeout(timer), r());
      });
    }
    if (!this.exited) {
      this.proc.kill('SIGKILL');
      return new Fault('hang', `${this.name}: still running 5 s after "quit"`);
    }
    if (this.exited.code !== 0) return new Fault('crash', `${this.name}: exit ${JSON.stringify(this.exited)} after "quit"`);
    if (/Sanitizer|runtime error/.test(this.stderr)) return new Fault('crash', `${this.name}: ${this.stderr.slice(0, 1000)}`);
    return null;
  }
  // The processor time of all the process's threads and their time spent waiting for a
  // processor, in ms (Linux scheduler statistics; zeros where they cannot be read).
  sched() {
    let run = 0, wait = 0;
    try {
      for (const task of readdirSync(`/proc/${this.proc.pid}/task`)) {
        const [r, w] = readFileSync(`/proc/${this.proc.pid}/task/${task}/schedstat`, 'utf8').split(' ');
        run += Number(r) / 1e6;
        wait += Number(w) / 1e6;
      }
    } catch {}
    return { run, wait };
  }
  kill() {
    this.quitting = true;
    if (!this.exited) this.proc.kill('SIGKILL');
  }
}

const kinds = ['crash', 'hang', 'lost', 'illegal', 'time'];
const totals = {
  games: 0, faulty: 0, plies: 0, moves: 0, ponderHits: 0, ponderMisses: 0,
  faults: Object.fromEntries(kinds.map((k) => [k, 0])),
  byTc: new Map(), reasons: new Map(), threads: new Map(), mix: { ponder: 0, chess960: 0, book: 0, tables: 0, fresh: 0 },
  minLeft: Infinity, overClock: 0, maxOver: 0, delayed: 0, maxDelay: 0, started: performance.now(),
};
let heartbeat = performance.now();
setInterval(() => (heartbeat = performance.now()), 1);
const lag = monitorEventLoopDelay({ resolution: 5 });
lag.enable();

async function playGame(s, slot) {
  const colours = ['white', 'black'];
  // Reuse the slot's processes or start new ones.
  if (!s.reuse || !slot.engines) {
    if (slot.engines) for (const e of slot.engines) await e.quit();
    slot.engines = colours.map((c, i) => new Engine(`${c} (process ${++slot.spawned}.${i})`));
    for (const e of slot.engines) {
      e.send('uci');
      if (!(await e.wait((l) => l === 'uciok', 10000))) throw e.exited ? e.crash() : new Fault('hang', `${e.name}: no "uciok"`);
    }
  }
  const engines = slot.engines;
  const began = performance.now();
  for (const e of engines) e.transcript = [];
  engines.forEach((e, i) => {
    e.name = `${colours[i]} (Threads ${s.threads[i]})`;
    e.send(`setoption name Threads value ${s.threads[i]}`);
    e.send(`setoption name Hash value ${s.hash[i]}`);
    e.send(`setoption name Ponder value ${s.ponder[i]}`);
    e.send(`setoption name UCI_Chess960 value ${s.chess960}`);
    e.send(`setoption name BookFile value ${s.book ? bookFile : '<empty>'}`);
    e.send(`setoption name TabrionPath value ${s.tb ? tbPath : '<empty>'}`);
    e.send('ucinewgame');
  });
  for (const e of engines) await e.handshake(20000);

  const pos = s.fen ? Chess.fromSetup(parseFen(s.fen).unwrap()).unwrap() : Chess.default();
  const moves = [];
  for (const text of s.opening) {
    moves.push(text);
    pos.play(readMove(pos, text, s.chess960).move);
  }
  const clock = [s.base, s.base];
  const seen = new Map();
  const key = () => makeFen(pos.toSetup()).split(' ').slice(0, 4).join(' ');
  seen.set(key(), 1);
  const ponderOn = [null, null]; // the move each side ponders on
  const scores = []; // white's view, one per move, from the mover's last info line
  let turnStart = performance.now();
  let schedBefore = null;
  let result = null, reason = null, plies = 0;
  const record = () => `${positionCommand(s, moves)}`;
  const goTimes = (side) => {
    const elapsed = performance.now() - turnStart;
    const t = clock.map((c, i) => Math.max(1, Math.round(i === side ? c - elapsed : c)));
    return `wtime ${t[0]} btime ${t[1]} winc ${s.inc} binc ${s.inc}`;
  };
  try {
    while (!result) {
      const side = pos.turn === 'white' ? 0 : 1;
      const e = engines[side];
      for (const x of engines) x.check();
      // Start this side's clock: answer its ponder search, or send a fresh "go".
      if (ponderOn[side] !== null) {
        const hit = ponderOn[side] === moves[moves.length - 1];
        ponderOn[side] = null;
        if (hit) {
          totals.ponderHits++;
          e.pondering = false;
          turnStart = performance.now();
          schedBefore = e.sched();
          e.send('ponderhit');
        } else {
          totals.ponderMisses++;
          e.pondering = false;
          turnStart = performance.now();
          schedBefore = e.sched();
          e.send('stop');
          const answer = await e.bestmove(grace);
          checkPonderAnswer(e, answer.line, s);
          e.send(positionCommand(s, moves));
          e.go(`go ${goTimes(side)}`);
        }
      } else {
        e.send(positionCommand(s, moves));
        turnStart = performance.now();
        schedBefore = e.sched();
        e.go(`go ${goTimes(side)}`);
      }
      const answer = await e.bestmove(clock[side] + grace);
      const schedAfter = e.sched();
      // The clock is charged up to the earliest moment the reply can have come in, so that a
      // hold-up of this process is not charged to the engine.
      const used = answer.t - turnStart;
      const leftAtEarliest = clock[side] - Math.max(0, answer.early - turnStart);
      if (leftAtEarliest < -tolerance)
        throw new Fault('time', `${e.name} lost on time at ply ${plies + 1}: used ${used.toFixed(1)} ms of ${clock[side].toFixed(1)} (${(-leftAtEarliest).toFixed(1)} ms over${answer.early < answer.t ? `, counted from ${(answer.t - answer.early).toFixed(1)} ms before the reading` : ''}); its last info: ${e.lastInfo ?? 'none'};` +
          ` meanwhile its threads ran ${(schedAfter.run - schedBefore.run).toFixed(0)} ms and waited ${(schedAfter.wait - schedBefore.wait).toFixed(0)} ms for a processor`);
      totals.minLeft = Math.min(totals.minLeft, leftAtEarliest);
      tcRow(s).minLeft = Math.min(tcRow(s).minLeft, leftAtEarliest);
      if (leftAtEarliest < 0) {
        totals.overClock++;
        totals.maxOver = Math.max(totals.maxOver, -leftAtEarliest);
      }
      for (const x of engines) x.check();
      const words = answer.line.trim().split(/\s+/);
      const text = words[1];
      if (text === '(none)' || text === '0000' || !text) throw new Fault('illegal', `${e.name}: "${answer.line}" with legal moves on the board`);
      const read = readMove(pos, text, s.chess960);
      if (!read.move) throw new Fault('illegal', `${e.name}: ${read.why} in ${makeFen(pos.toSetup())}`);
      clock[side] = leftAtEarliest + s.inc;
      if (e.score !== null) scores.push(side === 0 ? e.score : -e.score);
      else scores.push(null);
      const ponderText = words[2] === 'ponder' ? words[3] : null;
      pos.play(read.move);
      moves.push(text);
      plies++;
      totals.moves++;
      if (ponderText) {
        const check = readMove(pos, ponderText, s.chess960);
        if (!check.move) throw new Fault('illegal', `${e.name}: ponder move: ${check.why} in ${makeFen(pos.toSetup())}`);
      }
      const k = key();
      seen.set(k, (seen.get(k) ?? 0) + 1);
      if (pos.isCheckmate()) (result = pos.turn === 'white' ? '0-1' : '1-0'), (reason = 'mate');
      else if (pos.isStalemate()) (result = '1/2-1/2'), (reason = 'stalemate');
      else if (pos.isInsufficientMaterial()) (result = '1/2-1/2'), (reason = 'insufficient material');
      else if (pos.halfmoves >= 100) (result = '1/2-1/2'), (reason = 'fifty moves');
      else if (seen.get(k) >= 3) (result = '1/2-1/2'), (reason = 'repetition');
      else if (plies >= maxPlies) (result = '1/2-1/2'), (reason = 'move limit');
      else if (adjudicate) {
        // Both sides agree, over their last three moves each, that one side is winning by eight
        // pawns or more, or (from move thirty on, over four moves each) that nothing is going on.
        const last = scores.slice(-6);
        if (last.length === 6 && last.every((v) => v !== null && v >= 800)) (result = '1-0'), (reason = 'adjudicated win');
        else if (last.length === 6 && last.every((v) => v !== null && v <= -800)) (result = '0-1'), (reason = 'adjudicated win');
        else if (moves.length >= 60) {
          const calm = scores.slice(-8);
          if (calm.length === 8 && calm.every((v) => v !== null && Math.abs(v) <= 10)) (result = '1/2-1/2'), (reason = 'adjudicated draw');
        }
      }
      if (!result && s.ponder[side] && ponderText) {
        // Think on the opponent's time about the move this side expects, as a GUI does.
        ponderOn[side] = ponderText;
        e.ponderLine = [...moves, ponderText];
        e.send(positionCommand(s, [...moves, ponderText]));
        e.go(`go ponder wtime ${Math.round(clock[0])} btime ${Math.round(clock[1])} winc ${s.inc} binc ${s.inc}`);
        e.pondering = true;
      }
    }
    // A side still pondering is stopped, and its answer must come.
    for (let i = 0; i < 2; i++) {
      if (ponderOn[i] !== null) {
        engines[i].pondering = false;
        engines[i].send('stop');
        const answer = await engines[i].bestmove(grace);
        checkPonderAnswer(engines[i], answer.line, s);
        ponderOn[i] = null;
      }
    }
    for (const e of engines) {
      await e.handshake(5000);
      e.check();
    }
    return { result, reason, plies, seconds: (performance.now() - began) / 1000 };
  } catch (err) {
    err.record = record();
    err.engines = engines;
    throw err;
  }
}

// The answer of a stopped ponder search must be a legal move of the position it pondered.
function checkPonderAnswer(e, line, s) {
  const pos = s.fen ? Chess.fromSetup(parseFen(s.fen).unwrap()).unwrap() : Chess.default();
  for (const m of e.ponderLine) pos.play(readMove(pos, m, s.chess960).move);
  const text = line.trim().split(/\s+/)[1];
  if (!text || text === '(none)' || text === '0000') {
    if (!pos.isEnd()) throw new Fault('illegal', `${e.name}: "${line}" from a stopped ponder search with legal moves on the board`);
    return;
  }
  const read = readMove(pos, text, s.chess960);
  if (!read.move) throw new Fault('illegal', `${e.name}: stopped ponder search: ${read.why} in ${makeFen(pos.toSetup())}`);
}

function tcRow(s) {
  if (!totals.byTc.has(s.tc)) totals.byTc.set(s.tc, { games: 0, white: 0, draws: 0, black: 0, plies: 0, faults: 0, seconds: 0, minLeft: Infinity });
  return totals.byTc.get(s.tc);
}

function account(s, outcome, fault) {
  totals.games++;
  for (const n of s.threads) totals.threads.set(n, (totals.threads.get(n) ?? 0) + 1);
  if (s.ponder[0] || s.ponder[1]) totals.mix.ponder++;
  if (s.chess960) totals.mix.chess960++;
  if (s.book) totals.mix.book++;
  if (s.tb) totals.mix.tables++;
  if (!s.reuse) totals.mix.fresh++;
  const row = tcRow(s);
  row.games++;
  if (fault) {
    row.faults++;
    totals.faulty++;
    totals.faults[fault.kind]++;
    const text =
      `FAULT ${fault.kind} game ${s.game}: ${fault.message}\n` +
      `  settings: ${describe(s)}\n  ${fault.record ?? positionCommand(s, s.opening)}\n` +
      `  rerun: node bench/uci_soak.mjs --engine ${engineBin} --seed ${seed} --game ${s.game}`;
    out(text);
    if (logDir && fault.engines)
      writeFileSync(
        join(logDir, `fault-${s.game}.txt`),
        text + '\n' + fault.engines.map((e) => `== ${e.name}\n${e.transcript.join('\n')}\nstderr: ${e.stderr}`).join('\n'),
      );
    return;
  }
  row.plies += outcome.plies;
  row.seconds += outcome.seconds;
  totals.plies += outcome.plies;
  if (outcome.result === '1-0') row.white++;
  else if (outcome.result === '0-1') row.black++;
  else row.draws++;
  totals.reasons.set(outcome.reason, (totals.reasons.get(outcome.reason) ?? 0) + 1);
  if (only !== null) out(`game ${s.game}: ${outcome.result} by ${outcome.reason} in ${outcome.plies} plies (${describe(s)})`);
}

function summary() {
  const wall = (performance.now() - totals.started) / 1000;
  const lines = [];
  lines.push(`engine ${engineBin}, seed ${seed}, concurrency ${concurrency}, thread budget ${cores}, tolerance ${tolerance} ms, grace ${grace} ms`);
  lines.push('time control   games  white  draws  black  plies/game  s/game  least left ms  faults');
  for (const tc of tcList.map(([v]) => v.name)) {
    const r = totals.byTc.get(tc);
    if (!r) continue;
    const ok = r.games - r.faults;
    lines.push(
      `${tc.padEnd(13)} ${String(r.games).padStart(6)} ${String(r.white).padStart(6)} ${String(r.draws).padStart(6)} ${String(r.black).padStart(6)}` +
        ` ${(ok ? r.plies / ok : 0).toFixed(1).padStart(11)} ${(ok ? r.seconds / ok : 0).toFixed(1).padStart(7)}` +
        ` ${r.minLeft.toFixed(1).padStart(14)} ${String(r.faults).padStart(7)}`,
    );
  }
  lines.push(`games ${totals.games}, moves ${totals.moves}, ponder hits ${totals.ponderHits}, misses ${totals.ponderMisses}`);
  lines.push(
    `sides with Threads ${[...totals.threads].sort((a, b) => a[0] - b[0]).map(([n, c]) => `${n}: ${c}`).join(', ')};` +
      ` games with pondering ${totals.mix.ponder}, Chess960 ${totals.mix.chess960}, book ${totals.mix.book},` +
      ` tables ${totals.mix.tables}, fresh processes ${totals.mix.fresh}`,
  );
  lines.push(`endings: ${[...totals.reasons].map(([r, n]) => `${r} ${n}`).join(', ')}`);
  lines.push(`faults: ${kinds.map((k) => `${k} ${totals.faults[k]}`).join(', ')}`);
  lines.push(
    `clock (moves that were not time losses): least left after a move ${totals.minLeft.toFixed(1)} ms; moves past the clock within the tolerance ${totals.overClock}` +
      ` (most ${totals.maxOver.toFixed(1)} ms); referee event-loop delay p99 ${(lag.percentile(99) / 1e6).toFixed(1)} ms, max ${(lag.max / 1e6).toFixed(1)} ms;` +
      ` readings held up over 5 ms ${totals.delayed} (most ${totals.maxDelay.toFixed(1)} ms)`,
  );
  // The engines' processor time, from the times of the ended child processes (Linux).
  let cpu = '';
  try {
    const fields = readFileSync('/proc/self/stat', 'utf8').split(') ')[1].split(' ');
    const seconds = (Number(fields[13]) + Number(fields[14])) / 100;
    cpu = `, engines' processor time ${seconds.toFixed(0)} s (${(seconds / wall).toFixed(1)} cores on average)`;
  } catch {}
  lines.push(`wall time ${wall.toFixed(0)} s (${((totals.games / wall) * 3600).toFixed(0)} games an hour)${cpu}`);
  return lines.join('\n');
}

// The schedule: games start in order while there is room in the slots and the thread budget;
// a game too big for the room left waits, and once it has been passed over many times nothing
// smaller is started until it fits.
const todo = only !== null ? [only] : [...Array(games).keys()];
const drawn = new Map();
const settingsOf = (g) => drawn.get(g) ?? (drawn.set(g, drawSettings(g)), drawn.get(g));
const slots = Array.from({ length: concurrency }, () => ({ busy: false, engines: null, spawned: 0 }));
let used = 0, running = 0, passed = 0, stopAt = performance.now() + minutes * 60000;
let wake = null;
const finished = () => new Promise((r) => (wake = r));

const runOne = async (s, slot) => {
  try {
    const outcome = await playGame(s, slot);
    account(s, outcome, null);
  } catch (err) {
    if (!(err instanceof Fault)) {
      err = Object.assign(new Fault('crash', `referee error: ${err.stack}`), { engines: slot.engines });
    }
    account(s, null, err);
    if (only !== null && err.engines) for (const e of err.engines) out(`== ${e.name}\n${e.transcript.join('\n')}`);
    for (const e of slot.engines ?? []) e.kill();
    slot.engines = null;
  }
  if (totals.games % 250 === 0)
    out(`progress: ${totals.games} games, faults: ${kinds.map((k) => `${k} ${totals.faults[k]}`).join(', ')}; ${((performance.now() - totals.started) / 1000).toFixed(0)} s`);
};

while (todo.length || running) {
  const free = slots.find((x) => !x.busy);
  let pick = -1;
  if (free && todo.length && performance.now() < stopAt) {
    const room = cores - used;
    const cost = (g) => Math.min(settingsOf(g).cost, cores);
    if (cost(todo[0]) <= room || running === 0) pick = 0;
    else if (passed < 16) {
      pick = todo.findIndex((g) => cost(g) <= room);
      if (pick > 0) passed++;
    }
  } else if (performance.now() >= stopAt) todo.length = 0;
  if (pick < 0) {
    if (!running) break;
    await finished();
    continue;
  }
  if (pick === 0) passed = 0;
  const g = todo.splice(pick, 1)[0];
  const s = settingsOf(g);
  drawn.delete(g);
  const cost = Math.min(s.cost, cores);
  free.busy = true;
  used += cost;
  running++;
  runOne(s, free).then(() => {
    free.busy = false;
    used -= cost;
    running--;
    if (wake) wake();
  });
}
for (const slot of slots) for (const e of slot.engines ?? []) {
  const f = await e.quit();
  if (f) out(`FAULT ${f.kind} at the end: ${f.message}`), totals.faults[f.kind]++, totals.faulty++;
}
const text = summary();
out(text);
if (logDir) writeFileSync(join(logDir, 'summary.txt'), text + '\n');
process.exit(totals.faulty ? 1 : 0);
