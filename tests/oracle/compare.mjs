// Compares Korvale's legal moves with those of chessops, an independent
// move generator, on positions reached by random play (standard chess and
// Chess960) and on a few well-known hard positions.
//
// For every position the engine runs "go perft 2": each root move with its
// number of legal replies. chessops must list the same root moves with the
// same reply counts.
//
// Usage: node compare.mjs KORVALE_BINARY [games]
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { Chess } from 'chessops/chess';
import { parseFen, makeFen } from 'chessops/fen';
import { makeSquare, squareFile, squareRank } from 'chessops/util';

const binary = process.argv[2];
const games = Number(process.argv[3] ?? 160);

// A small seeded generator, so that a failure can be reproduced.
let seed = 20240601;
const random = () => {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
};
const pick = (items) => items[Math.floor(random() * items.length)];

// Legal moves in coordinate notation; castling as king-takes-rook in
// Chess960 and as the king's two-square step otherwise.
const legalMoves = (pos, chess960) => {
  const moves = [];
  for (const [from, dests] of pos.allDests()) {
    const piece = pos.board.get(from);
    for (const to of dests) {
      let target = to;
      const own = pos.board.get(to);
      if (piece.role === 'king' && own && own.color === piece.color && !chess960)
        target = squareRank(from) * 8 + (squareFile(to) > squareFile(from) ? 6 : 2);
      const text = makeSquare(from) + makeSquare(target);
      const lastRank = squareRank(to) === 0 || squareRank(to) === 7;
      if (piece.role === 'pawn' && lastRank) {
        for (const p of ['q', 'r', 'b', 'n']) moves.push({ text: text + p, move: { from, to, promotion: p === 'q' ? 'queen' : p === 'r' ? 'rook' : p === 'b' ? 'bishop' : 'knight' } });
      } else moves.push({ text, move: { from, to } });
    }
  }
  return moves;
};

const expectedDivide = (pos, chess960) => {
  const result = new Map();
  for (const { text, move } of legalMoves(pos, chess960)) {
    const child = pos.clone();
    child.play(move);
    result.set(text, legalMoves(child, chess960).length);
  }
  return result;
};

// A random Chess960 back rank: bishops on opposite colours, then queen and
// knights, then rook, king, rook in the three squares left.
const chess960Fen = () => {
  const rank = Array(8).fill(null);
  rank[2 * Math.floor(random() * 4)] = 'b';
  rank[2 * Math.floor(random() * 4) + 1] = 'b';
  const free = () => rank.map((p, i) => (p ? -1 : i)).filter((i) => i >= 0);
  rank[pick(free())] = 'q';
  rank[pick(free())] = 'n';
  rank[pick(free())] = 'n';
  const [a, b, c] = free();
  rank[a] = 'r';
  rank[b] = 'k';
  rank[c] = 'r';
  const black = rank.join('');
  return `${black}/pppppppp/8/8/8/8/PPPPPPPP/${black.toUpperCase()} w KQkq - 0 1`;
};

const hardPositions = [
  'r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10',
  '8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 11',
  'r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1',
  'rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8',
  '8/8/8/2k5/3Pp3/8/8/4K3 b - d3 0 1',
  '8/8/3k4/8/1K1pP2r/8/8/8 b - e3 0 1',
];

// ---- The engine ----

const engine = spawn(binary, [], { stdio: ['pipe', 'pipe', 'ignore'] });
const lines = createInterface({ input: engine.stdout });
let waiting = null;
let collected = [];
lines.on('line', (line) => {
  if (line === 'readyok') {
    const done = waiting;
    waiting = null;
    done(collected);
    collected = [];
  } else collected.push(line);
});
engine.on('exit', (code, signal) => {
  if (waiting) {
    console.error(`engine ended unexpectedly (code ${code}, signal ${signal})`);
    process.exit(1);
  }
});

const ask = (commands) =>
  new Promise((resolve) => {
    waiting = resolve;
    engine.stdin.write(commands.join('\n') + '\nisready\n');
  });

let failures = 0;
let checked = 0;

const check = async (pos, chess960) => {
  const fen = makeFen(pos.toSetup());
  const output = await ask([`position fen ${fen}`, 'go perft 2']);
  const got = new Map();
  for (const line of output) {
    const m = /^(\S+): (\d+)$/.exec(line);
    if (m) got.set(m[1], Number(m[2]));
  }
  const want = expectedDivide(pos, chess960);
  const problems = [];
  for (const [move, n] of want)
    if (!got.has(move)) problems.push(`missing ${move}`);
    else if (got.get(move) !== n) problems.push(`${move}: ${got.get(move)} replies, expected ${n}`);
  for (const move of got.keys()) if (!want.has(move)) problems.push(`extra ${move}`);
  checked++;
  if (problems.length) {
    failures++;
    if (failures <= 20) console.error(`FAIL ${chess960 ? '(960) ' : ''}${fen}\n  ${problems.join('\n  ')}`);
  }
};

const setChess960 = (on) => ask([`setoption name UCI_Chess960 value ${on ? 'true' : 'false'}`]);

await setChess960(false);
for (const fen of hardPositions) await check(Chess.fromSetup(parseFen(fen).unwrap()).unwrap(), false);

for (let g = 0; g < games; g++) {
  const chess960 = g % 2 === 1;
  await setChess960(chess960);
  const start = chess960 ? chess960Fen() : 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1';
  const pos = Chess.fromSetup(parseFen(start).unwrap()).unwrap();
  const plies = 20 + Math.floor(random() * 120);
  for (let ply = 0; ply < plies && !pos.isEnd(); ply++) {
    if (ply % 3 === 0) await check(pos, chess960);
    pos.play(pick(legalMoves(pos, true)).move);
  }
  if (pos.isEnd()) await check(pos, chess960);
}

engine.stdin.end('quit\n');
console.log(`${checked} positions compared, ${failures} with differences`);
process.exit(failures ? 1 : 0);
