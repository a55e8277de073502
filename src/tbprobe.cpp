// Korvale: endgame tablebases.
//
// The registry finds the table files of every material configuration of up
// to five pieces and keeps one record per configuration, reachable through
// a small open-addressing hash on the material key. A file is read and its
// headers decoded the first time a probe needs it; from then on a probe
// turns the position into an index, decodes the one value stored there and
// resolves what the tables cannot know (captures, en passant, the side the
// distance-to-zero table does not store) by a tiny search.
//
// Files come from outside and are not trusted: every header field, symbol
// and offset is checked against the file image when the file is loaded,
// and the decoder refuses indexes and blocks that fall outside it, so that
// a damaged file behaves like a missing one.
#include "tbprobe.h"

#include <pthread.h>

#include <atomic>
#include <bit>
#include <climits>
#include <new>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bitboard.h"
#include "misc.h"
#include "movegen.h"
#include "position.h"
#include "protocol.h"

// ---- Public state ----

int TB_MaxCardinality = 0;
int TB_MaxCardinalityDTM = 0;
int TB_RootInTB = 0;
int TB_UseRule50 = 1;
int TB_ProbeDepth = 0;
int TB_Cardinality = 0;
int TB_CardinalityDTM = 0;

namespace {

// ---- File kinds and fixed tables ----

enum : int { TB_WDL = 0, TB_DTM = 1, TB_DTZ = 2 };
enum : int { ENC_PIECE = 0, ENC_FILE = 1, ENC_RANK = 2 };
// The state of one file of a record. A file that failed to load stays
// failed alone: the other kinds of the same ending keep working.
enum : uint8_t { TB_NOT_LOADED = 0, TB_LOADED = 1, TB_LOAD_FAILED = 2 };

constexpr uint32_t tbMagic[3] = {0x5D23E871, 0x88AC504B, 0xA50C66D7};
constexpr const char *tbSuffix[3] = {".rtbw", ".rtbm", ".rtbz"};

constexpr int TB_PIECES = 7;       // room in the encoding arrays
constexpr int TB_MAX_NAME = 16;    // "KRBNvKQ" and the like, with room to spare

// The longest file name the system takes, its end included.
#if defined(PATH_MAX)
constexpr size_t TB_PATH_MAX = PATH_MAX;
#else
constexpr size_t TB_PATH_MAX = 4096;
#endif

// The largest table file: the biggest table of up to five pieces is a few
// hundred megabytes, and the loader keeps sizes in 32-bit fields of the
// format's headers; a larger file is no table (and might not even fit the
// address space of a 32-bit platform).
constexpr uint64_t TB_MAX_FILE_BYTES = UINT32_MAX;

// Indexed by WDL + 2.
constexpr int WdlToDtz[5] = {-1, -101, 0, 101, 1};
constexpr int WdlToMap[5] = {1, 3, 0, 2, 0};
constexpr uint8_t PAFlags[5] = {8, 0, 0, 0, 4};
constexpr int WdlToRank[5] = {-1000, -899, 0, 899, 1000};
constexpr Value WdlToValue[5] = {-VALUE_TB_WIN, -2, 0, 2, VALUE_TB_WIN};

constexpr int FileToFile[8] = {0, 1, 2, 3, 3, 2, 1, 0};

// ---- Index tables ----
//
// The generator numbers every placement of a configuration's pieces; these
// tables reproduce its numbering. The leading pieces are brought into a
// canonical corner (the a1-d1-d4 triangle for pawnless tables, files a-d
// for pawn tables) by the board's symmetries, and the other pieces are
// counted as combinations of the squares that remain.

uint8_t PawnTwist[2][64];
uint8_t Flap[2][64];
int8_t OffDiag[64];
uint8_t FlipDiag[64];
uint8_t Triangle[64];
uint8_t Diag[64];
uint8_t Lower[64];
int16_t KKIdx[10][64];

uint32_t Binomial[7][64];
uint32_t PawnIdx[2][6][24];
uint32_t PawnFactorFile[6][4];
uint32_t PawnFactorRank[6][6];

void init_indices() {
  for (Square s = 0; s < 64; s++) {
    int f = file_of(s), r = rank_of(s);
    int ff = f < 7 - f ? f : 7 - f;
    if (r == RANK_1 || r == RANK_8) {
      PawnTwist[0][s] = PawnTwist[1][s] = Flap[0][s] = Flap[1][s] = 0;
    } else {
      int top = f <= FILE_D ? 47 : 46;
      PawnTwist[0][s] = uint8_t(top - 12 * ff - 2 * (r - 1));
      PawnTwist[1][s] = uint8_t(top - 8 * (r - 1) - 2 * ff);
      Flap[0][s] = uint8_t(6 * ff + (r - 1));
      Flap[1][s] = uint8_t(4 * (r - 1) + ff);
    }
    OffDiag[s] = int8_t(r > f ? 1 : r < f ? -1 : 0);
    FlipDiag[s] = uint8_t(make_square(r, f));
    Diag[s] = uint8_t(f == r ? f : f + r == 7 ? 8 + r : 0);
  }

  // The ten squares of the a1-d1-d4 triangle, in the generator's order.
  constexpr Square triangleSquares[10] = {SQ_B1, SQ_C1, SQ_D1, SQ_C2, SQ_D2,
                                          SQ_D3, SQ_A1, SQ_B2, SQ_C3, SQ_D4};
  for (Square s = 0; s < 64; s++) {
    int f = file_of(s), r = rank_of(s);
    f = f < 7 - f ? f : 7 - f;
    r = r < 7 - r ? r : 7 - r;
    if (r > f) std::swap(f, r);
    Square t = make_square(f, r);
    for (int i = 0; i < 10; i++)
      if (triangleSquares[i] == t) Triangle[s] = uint8_t(i);
  }

  int below = 0;
  for (Square s = 0; s < 64; s++)
    if (file_of(s) > rank_of(s)) Lower[s] = uint8_t(below++);
  for (int d = 0; d < 8; d++) Lower[make_square(d, d)] = uint8_t(28 + d);
  for (Square s = 0; s < 64; s++)
    if (rank_of(s) > file_of(s)) Lower[s] = Lower[FlipDiag[s]];

  // Two kings: the first on a triangle square, the second anywhere it does
  // not touch it. With the first king on the diagonal the second one can be
  // reflected below it, so squares above the diagonal are not numbered.
  for (int t = 0; t < 10; t++)
    for (Square s = 0; s < 64; s++) KKIdx[t][s] = -1;
  int n = 0;
  auto kings_apart = [&](int t, Square s) {
    return s != triangleSquares[t] && distance(s, triangleSquares[t]) > 1;
  };
  for (int t = 0; t < 6; t++)
    for (Square s = 0; s < 64; s++)
      if (kings_apart(t, s)) KKIdx[t][s] = int16_t(n++);
  for (int t = 6; t < 10; t++)
    for (Square s = 0; s < 64; s++)
      if (kings_apart(t, s) && file_of(s) > rank_of(s)) KKIdx[t][s] = int16_t(n++);
  for (int t = 6; t < 10; t++)
    for (Square s = 0; s < 64; s++)
      if (kings_apart(t, s) && file_of(s) == rank_of(s)) KKIdx[t][s] = int16_t(n++);

  // n (n-1) ... (n-k+1) / k!, wrapping like the generator's 32-bit product.
  for (int k = 0; k < 7; k++)
    for (int m = 0; m < 64; m++) {
      uint32_t f = 1, l = 1;
      for (int i = 0; i < k; i++) {
        f *= uint32_t(m - i);
        l *= uint32_t(i + 1);
      }
      Binomial[k][m] = f / l;
    }

  for (int i = 0; i < 6; i++) {
    uint32_t s = 0;
    for (int j = 0; j < 24; j++) {
      PawnIdx[0][i][j] = s;
      s += Binomial[i][PawnTwist[0][make_square(j / 6, RANK_2 + j % 6)]];
      if ((j + 1) % 6 == 0) {
        PawnFactorFile[i][j / 6] = s;
        s = 0;
      }
    }
  }
  for (int i = 0; i < 6; i++) {
    uint32_t s = 0;
    for (int j = 0; j < 24; j++) {
      PawnIdx[1][i][j] = s;
      s += Binomial[i][PawnTwist[1][make_square(j % 4, RANK_2 + j / 4)]];
      if ((j + 1) % 4 == 0) {
        PawnFactorRank[i][j / 4] = s;
        s = 0;
      }
    }
  }
}

// ---- Registry records ----

// The decoder of one stored sub-table and side. Positions point into the
// file image; symbolLength and codeBase live in the same allocation.
struct TbPairs {
  const uint8_t *indexTable;
  const uint8_t *blockLengths;
  const uint8_t *blockData;
  const uint8_t *codeOffsets;
  uint8_t *symbolLength;
  const uint8_t *symbolPairs;
  uint8_t blockSizeLog2;
  uint8_t indexBits;
  uint8_t minCodeLength;
  uint8_t constantValue[2];
  uint64_t *codeBase;
  // Bounds checked by the decoder.
  uint64_t numPositions;
  uint32_t numBlocks;
  uint32_t realNumBlocks;
  const uint8_t *imageEnd;
};

struct TbEncoding {
  TbPairs *decoder;
  uint32_t factor[TB_PIECES];
  uint8_t pieceCodes[TB_PIECES];
  uint8_t groupSize[TB_PIECES];
};

// One material configuration. Piece and pawn configurations share the
// record layout; the pawn one uses more sub-tables (one per file of the
// leading pawn, or per rank for DTM).
struct TbEntry {
  Key key;
  const uint8_t *fileData[3];
  uint64_t fileSize[3];
  std::atomic<uint8_t> loaded[3];  // per kind: TB_NOT_LOADED, TB_LOADED or TB_LOAD_FAILED
  uint8_t pieceCount;
  uint8_t isSymmetric;
  uint8_t withPawns;
  uint8_t dtmPresent;
  uint8_t dtzPresent;
  uint8_t kingPairEncoding;
  uint8_t pawnCounts[2];
  uint8_t lossesOnly;
  uint8_t pieceCountByCode[16];  // the material as named by the file

  TbEncoding wdlEnc[8];
  TbEncoding dtmEnc[12];
  TbEncoding dtzEnc[4];
  const uint8_t *dtmValueMap;
  uint32_t dtmMapStart[6][2][2];
  uint16_t dtmMapCount[6][2][2];
  const uint8_t *dtzValueMap;
  uint32_t dtzMapStart[4][4];
  uint16_t dtzMapCount[4][4];
  uint8_t dtzTableFlags[4];
  uint8_t sideSwapped;
};

struct TbHashSlot {
  Key key;  // 0 = never used (every real material key counts two kings)
  std::atomic<TbEntry *> entry;
};

constexpr int TB_PIECE_ENTRIES = 650;
constexpr int TB_PAWN_ENTRIES = 861;
constexpr int TB_HASH_SIZE = 4096;

char *pathString = nullptr;
char **paths = nullptr;
int numPaths = 0;

TbEntry *pieceEntry = nullptr;
TbEntry *pawnEntry = nullptr;
int tbNumPiece = 0, tbNumPawn = 0;
int numWdl = 0, numDtm = 0, numDtz = 0;

TbHashSlot tbHash[TB_HASH_SIZE];
pthread_mutex_t tbMutex = PTHREAD_MUTEX_INITIALIZER;
bool initialized = false;

// ---- Little- and big-endian fields ----

inline uint32_t read_le16(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t read_le32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t read_be32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return std::endian::native == std::endian::little ? __builtin_bswap32(v) : v;
}
inline uint64_t read_be64(const uint8_t *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return std::endian::native == std::endian::little ? __builtin_bswap64(v) : v;
}

// ---- Files and registration ----

void report(const char *format, const char *text) {
  fprintf(stderr, format, text);
  fputc('\n', stderr);
  pthread_mutex_lock(&ioMutex);
  printf("info string ");
  printf(format, text);
  printf("\n");
  fflush(stdout);
  pthread_mutex_unlock(&ioMutex);
}

// Opens the table in the first directory that has it as a regular file;
// anything else under its name (a FIFO, a device, a directory) is reported
// and passed over.
int open_tb(const char *name, const char *suffix) {
  char file[TB_PATH_MAX];
  for (int i = 0; i < numPaths; i++) {
    // TB_init keeps only directories whose table paths fit; a cut path
    // would name another file.
    if (size_t(snprintf(file, sizeof file, "%s/%s%s", paths[i], name, suffix)) >= sizeof file) continue;
    int fd = open_file(file);
    if (fd >= 0) return fd;
    if (fd == OPEN_NOT_REGULAR) report("Not a regular file, ignored: %s", file);
  }
  return -1;
}

// Present and complete: a whole table file is 16 bytes longer than a
// multiple of 64. A truncated copy is reported and treated as absent.
int test_tb(const char *name, const char *suffix) {
  int fd = open_tb(name, suffix);
  if (fd < 0) return 0;
  uint64_t size = file_size(fd);
  close_file(fd);
  if (size > TB_MAX_FILE_BYTES) {
    char file[TB_MAX_NAME + 8];
    snprintf(file, sizeof file, "%s%s", name, suffix);
    report("Tablebase file larger than 4 GiB, ignored: %s", file);
    return 0;
  }
  if (size % 64 != 16) {
    fprintf(stderr, "Incomplete tablebase file %s.%s\n", name, suffix + 1);
    pthread_mutex_lock(&ioMutex);
    printf("info string Incomplete tablebase file %s.%s\n", name, suffix + 1);
    fflush(stdout);
    pthread_mutex_unlock(&ioMutex);
    return 0;
  }
  return 1;
}

void add_to_hash(TbEntry *entry, Key key) {
  int idx = int(key >> 52);
  while (tbHash[idx].key && tbHash[idx].key != key) idx = (idx + 1) & (TB_HASH_SIZE - 1);
  tbHash[idx].key = key;
  tbHash[idx].entry.store(entry, std::memory_order_relaxed);
}

TbHashSlot *find_slot(Key key) {
  int idx = int(key >> 52);
  while (tbHash[idx].key != key) {
    if (!tbHash[idx].key) return nullptr;
    idx = (idx + 1) & (TB_HASH_SIZE - 1);
  }
  return &tbHash[idx];
}

void init_tb(const char *name) {
  uint8_t pcs[16] = {};
  Color c = WHITE;
  for (const char *s = name; *s; s++) {
    if (*s == 'v') {
      c = BLACK;
      continue;
    }
    const char *t = strchr("PNBRQK", *s);
    if (t) pcs[make_piece(c, PieceType(t - "PNBRQK") + PAWN)]++;
  }

  Key key = 0, key2 = 0;
  int count = 0;
  for (Piece pc = 0; pc < 16; pc++) {
    key += pcs[pc] * matKey[pc];
    key2 += pcs[pc] * matKey[pc ^ 8];
    count += pcs[pc];
  }

  bool withPawns = pcs[W_PAWN] + pcs[B_PAWN] > 0;
  TbEntry *e = withPawns ? &pawnEntry[tbNumPawn++] : &pieceEntry[tbNumPiece++];
  e->key = key;
  e->pieceCount = uint8_t(count);
  e->isSymmetric = key == key2;
  e->withPawns = withPawns;
  std::memcpy(e->pieceCountByCode, pcs, sizeof pcs);
  numWdl++;

  e->dtmPresent = uint8_t(test_tb(name, tbSuffix[TB_DTM]));
  e->dtzPresent = uint8_t(test_tb(name, tbSuffix[TB_DTZ]));
  numDtm += e->dtmPresent;
  numDtz += e->dtzPresent;

  if (count > TB_MaxCardinality) TB_MaxCardinality = count;
  if (e->dtmPresent && count > TB_MaxCardinalityDTM) TB_MaxCardinalityDTM = count;

  for (int k = 0; k < 3; k++) e->loaded[k].store(TB_NOT_LOADED, std::memory_order_relaxed);

  if (!withPawns) {
    int unique = 0;
    for (Piece pc = 0; pc < 16; pc++) unique += pcs[pc] == 1;
    e->kingPairEncoding = unique == 2;
  } else {
    int p0 = pcs[W_PAWN], p1 = pcs[B_PAWN];
    // The colour with fewer pawns leads; white on a tie.
    if (p1 > 0 && (p0 == 0 || p0 > p1)) std::swap(p0, p1);
    e->pawnCounts[0] = uint8_t(p0);
    e->pawnCounts[1] = uint8_t(p1);
  }

  add_to_hash(e, key);
  if (key2 != key) add_to_hash(e, key2);
}

void free_tb_entry(TbEntry *e) {
  for (int k = 0; k < 3; k++) {
    if (e->loaded[k].load(std::memory_order_relaxed) != TB_LOADED) {
      e->loaded[k].store(TB_NOT_LOADED, std::memory_order_relaxed);
      continue;
    }
    unmap_file(const_cast<uint8_t *>(e->fileData[k]), e->fileSize[k]);
    e->fileData[k] = nullptr;
    e->fileSize[k] = 0;
    TbEncoding *enc = k == TB_WDL ? e->wdlEnc : k == TB_DTM ? e->dtmEnc : e->dtzEnc;
    int n = k == TB_WDL ? 8 : k == TB_DTM ? 12 : 4;
    for (int i = 0; i < n; i++) {
      free(enc[i].decoder);
      enc[i].decoder = nullptr;
    }
    e->loaded[k].store(TB_NOT_LOADED, std::memory_order_relaxed);
  }
}

// The table name of the position's material, the given colour first.
void prt_str(const Position *pos, char *str, int flip) {
  Color c = flip ? BLACK : WHITE;
  for (int side = 0; side < 2; side++, c = opposite(c)) {
    if (side) *str++ = 'v';
    for (PieceType pt = KING; pt >= PAWN; pt--)
      for (int i = piece_count_cp(pos, c, pt); i > 0; i--) *str++ = PieceToChar[pt];
  }
  *str = 0;
}

}  // namespace

void TB_init(const char *path) {
  if (!initialized) {
    init_indices();
    initialized = true;
  }

  if (pathString) {
    free(pathString);
    free(paths);
    pathString = nullptr;
    paths = nullptr;
    numPaths = 0;
    for (int i = 0; i < tbNumPiece; i++) free_tb_entry(&pieceEntry[i]);
    for (int i = 0; i < tbNumPawn; i++) free_tb_entry(&pawnEntry[i]);
    numWdl = numDtm = numDtz = 0;
    tbNumPiece = tbNumPawn = 0;
    TB_MaxCardinality = TB_MaxCardinalityDTM = 0;
    // No probe may find the records that were just released.
    for (auto &slot : tbHash) {
      slot.key = 0;
      slot.entry.store(nullptr, std::memory_order_relaxed);
    }
  }

  if (!path || !*path || !strcmp(path, "<empty>")) return;

  pathString = strdup(path);
  size_t len = strlen(pathString);
  paths = static_cast<char **>(malloc(sizeof(char *) * (len / 2 + 2)));
  if (!pathString || !paths) {
    fprintf(stderr, "Out of memory.\n");
    exit(1);
  }
  for (char *p = pathString; *p;) {
    while (*p == TB_PATH_SEPARATOR) *p++ = 0;
    if (!*p) break;
    paths[numPaths++] = p;
    while (*p && *p != TB_PATH_SEPARATOR) p++;
  }

  // A directory whose table paths would pass the system's limit is refused
  // with a message: cut to the limit, its name would be another file's.
  int kept = 0;
  for (int i = 0; i < numPaths; i++) {
    if (strlen(paths[i]) + 1 + TB_MAX_NAME + 5 < TB_PATH_MAX)
      paths[kept++] = paths[i];
    else
      report("Tablebase directory path too long, ignored: %.64s...", paths[i]);
  }
  numPaths = kept;

  if (!pieceEntry) {
    pieceEntry = new (std::nothrow) TbEntry[TB_PIECE_ENTRIES]();
    pawnEntry = new (std::nothrow) TbEntry[TB_PAWN_ENTRIES]();
    if (!pieceEntry || !pawnEntry) {
      fprintf(stderr, "Out of memory.\n");
      exit(1);
    }
  }

  for (auto &slot : tbHash) {
    slot.key = 0;
    slot.entry.store(nullptr, std::memory_order_relaxed);
  }

  // The other pieces are named strongest first: Q, R, B, N, P.
  constexpr char pchr[] = "QRBNP";
  char name[TB_MAX_NAME];
  for (int i = 0; i < 5; i++) {
    snprintf(name, sizeof name, "K%cvK", pchr[i]);
    if (test_tb(name, tbSuffix[TB_WDL])) init_tb(name);
  }
  for (int i = 0; i < 5; i++)
    for (int j = i; j < 5; j++) {
      snprintf(name, sizeof name, "K%cvK%c", pchr[i], pchr[j]);
      if (test_tb(name, tbSuffix[TB_WDL])) init_tb(name);
    }
  for (int i = 0; i < 5; i++)
    for (int j = i; j < 5; j++) {
      snprintf(name, sizeof name, "K%c%cvK", pchr[i], pchr[j]);
      if (test_tb(name, tbSuffix[TB_WDL])) init_tb(name);
    }
  for (int i = 0; i < 5; i++)
    for (int j = i; j < 5; j++)
      for (int k = 0; k < 5; k++) {
        snprintf(name, sizeof name, "K%c%cvK%c", pchr[i], pchr[j], pchr[k]);
        if (test_tb(name, tbSuffix[TB_WDL])) init_tb(name);
      }
  for (int i = 0; i < 5; i++)
    for (int j = i; j < 5; j++)
      for (int k = j; k < 5; k++) {
        snprintf(name, sizeof name, "K%c%c%cvK", pchr[i], pchr[j], pchr[k]);
        if (test_tb(name, tbSuffix[TB_WDL])) init_tb(name);
      }

  pthread_mutex_lock(&ioMutex);
  printf("info string Found %d WDL, %d DTM and %d DTZ tablebase files.\n", numWdl, numDtm, numDtz);
  fflush(stdout);
  pthread_mutex_unlock(&ioMutex);
}

void TB_free() {
  TB_init("");
  delete[] pieceEntry;
  delete[] pawnEntry;
  pieceEntry = pawnEntry = nullptr;
}

namespace {

// ---- Encodings ----

// Reads the piece order of one sub-table and side from its piece record
// and computes the multipliers of the index. Returns the number of
// positions of the sub-table, or 0 when the record does not describe the
// configuration (a damaged file).
uint32_t set_up_encoding(const TbEntry *e, TbEncoding *enc, const uint8_t *rec, int shift, int encType, int t) {
  int n = e->pieceCount;
  bool morePawns = e->withPawns && e->pawnCounts[1] > 0;
  auto nibble = [&](uint8_t b) { return (b >> shift) & 15; };

  for (int i = 0; i < n; i++) {
    enc->pieceCodes[i] = uint8_t(nibble(rec[1 + morePawns + i]));
    enc->groupSize[i] = 0;
  }

  // The piece codes must name exactly the configuration's pieces (in
  // either colour orientation), each kind in one run, or the squares
  // collected for an index would not fit the groups.
  uint8_t seen[16] = {};
  for (int i = 0; i < n; i++) {
    int pc = enc->pieceCodes[i];
    if (seen[pc] && enc->pieceCodes[i - 1] != pc) return 0;
    seen[pc]++;
  }
  bool same = true, swapped = true;
  for (Piece pc = 0; pc < 16; pc++) {
    same &= seen[pc] == e->pieceCountByCode[pc];
    swapped &= seen[pc] == e->pieceCountByCode[pc ^ 8];
  }
  if (!same && !swapped) return 0;

  int order = nibble(rec[0]);
  int order2 = morePawns ? nibble(rec[1]) : 15;

  int k;
  if (encType == ENC_PIECE) {
    k = e->kingPairEncoding ? 2 : 3;
    // The leading pieces are single pieces of their kind.
    for (int i = 0; i < k; i++)
      if (seen[enc->pieceCodes[i]] != 1) return 0;
  } else {
    k = e->pawnCounts[0];
    for (int i = 0; i < k; i++)
      if ((enc->pieceCodes[i] & 7) != PAWN || seen[enc->pieceCodes[i]] != k) return 0;
  }
  enc->groupSize[0] = uint8_t(k);
  if (morePawns) {
    int p1 = e->pawnCounts[1];
    for (int i = k; i < k + p1; i++)
      if ((enc->pieceCodes[i] & 7) != PAWN || seen[enc->pieceCodes[i]] != p1) return 0;
    enc->groupSize[k] = uint8_t(p1);
    k += p1;
  }
  for (int i = k; i < n;) {
    int j = i + 1;
    while (j < n && enc->pieceCodes[j] == enc->pieceCodes[i]) j++;
    enc->groupSize[i] = uint8_t(j - i);
    i = j;
  }

  int g0 = enc->groupSize[0];
  int free = 64 - k;
  uint64_t f = 1;
  bool orderSeen = false, order2Seen = !morePawns;
  for (int i = 0; k < n || i == order || i == order2; i++) {
    if (i == order) {
      enc->factor[0] = uint32_t(f);
      f *= encType == ENC_FILE   ? PawnFactorFile[g0 - 1][t]
           : encType == ENC_RANK ? PawnFactorRank[g0 - 1][t]
           : e->kingPairEncoding ? 462
                                 : 31332;
      orderSeen = true;
    } else if (i == order2) {
      enc->factor[g0] = uint32_t(f);
      f *= Binomial[enc->groupSize[g0]][48 - g0];
      order2Seen = true;
    } else {
      enc->factor[k] = uint32_t(f);
      f *= Binomial[enc->groupSize[k]][free];
      free -= enc->groupSize[k];
      k += enc->groupSize[k];
    }
    if (i > 2 * TB_PIECES) return 0;
  }
  if (!orderSeen || !order2Seen || f == 0 || f > 0xFFFFFFFFu) return 0;
  return uint32_t(f);
}

// Sorts p[from..to) in increasing order (at most five squares).
inline void sort_squares(uint8_t *p, int from, int to) {
  for (int i = from + 1; i < to; i++)
    for (int j = i; j > from && p[j - 1] > p[j]; j--) std::swap(p[j - 1], p[j]);
}

// Adds the groups after the leading ones: each group of equal pieces is a
// combination of the squares not taken by earlier groups.
uint64_t encode_groups(uint8_t *p, const TbEncoding *enc, int n, int k, uint64_t idx) {
  while (k < n) {
    int t = k + enc->groupSize[k];
    sort_squares(p, k, t);
    uint64_t s = 0;
    for (int i = k; i < t; i++) {
      int below = 0;
      for (int j = 0; j < k; j++) below += p[j] < p[i];
      s += Binomial[i - k + 1][p[i] - below];
    }
    idx += s * enc->factor[k];
    k = t;
  }
  return idx;
}

// Index of a pawnless placement; -1 when the kings stand next to each other.
int64_t encode_piece(uint8_t *p, const TbEncoding *enc, const TbEntry *e) {
  int n = e->pieceCount < TB_PIECES ? e->pieceCount : TB_PIECES;
  if (p[0] & 4)
    for (int i = 0; i < n; i++) p[i] ^= 7;
  if (p[0] & 32)
    for (int i = 0; i < n; i++) p[i] ^= 56;

  int lead = e->kingPairEncoding ? 2 : 3;
  for (int i = 0; i < n; i++) {
    if (!OffDiag[p[i]]) continue;
    if (OffDiag[p[i]] > 0 && i < lead)
      for (int j = 0; j < n; j++) p[j] = FlipDiag[p[j]];
    break;
  }

  uint64_t idx;
  int k;
  if (e->kingPairEncoding) {
    int kk = KKIdx[Triangle[p[0]]][p[1]];
    if (kk < 0) return -1;
    idx = uint64_t(kk);
    k = 2;
  } else {
    int s1 = p[1] > p[0];
    int s2 = (p[2] > p[0]) + (p[2] > p[1]);
    if (OffDiag[p[0]])
      idx = Triangle[p[0]] * 3906 + (p[1] - s1) * 62 + (p[2] - s2);
    else if (OffDiag[p[1]])
      idx = 23436 + Diag[p[0]] * 1736 + Lower[p[1]] * 62 + (p[2] - s2);
    else if (OffDiag[p[2]])
      idx = 30380 + Diag[p[0]] * 196 + (Diag[p[1]] - s1) * 28 + Lower[p[2]];
    else
      idx = 31164 + Diag[p[0]] * 42 + (Diag[p[1]] - s1) * 6 + (Diag[p[2]] - s2);
    k = 3;
  }
  idx *= enc->factor[0];
  return int64_t(encode_groups(p, enc, n, k, idx));
}

// Index of a placement with pawns: e = 0 numbers the leading pawns by file
// (WDL, DTZ), e = 1 by rank (DTM).
int64_t encode_pawn(uint8_t *p, const TbEncoding *enc, const TbEntry *e, int ev) {
  int n = e->pieceCount < TB_PIECES ? e->pieceCount : TB_PIECES;
  int k0 = e->pawnCounts[0];
  if (p[0] & 4)
    for (int i = 0; i < n; i++) p[i] ^= 7;

  for (int i = 1; i < k0; i++)
    for (int j = i + 1; j < k0; j++)
      if (PawnTwist[ev][p[i]] < PawnTwist[ev][p[j]]) std::swap(p[i], p[j]);

  uint64_t idx = PawnIdx[ev][k0 - 1][Flap[ev][p[0]]];
  for (int i = 1; i < k0; i++) idx += Binomial[k0 - i][PawnTwist[ev][p[i]]];
  idx *= enc->factor[0];

  int k = k0;
  if (e->pawnCounts[1] > 0) {
    int t = k0 + e->pawnCounts[1];
    sort_squares(p, k0, t);
    uint64_t s = 0;
    for (int i = k0; i < t; i++) {
      int below = 0;
      for (int j = 0; j < k0; j++) below += p[j] < p[i];
      s += Binomial[i - k0 + 1][p[i] - below - 8];
    }
    idx += s * enc->factor[k0];
    k = t;
  }
  return int64_t(encode_groups(p, enc, n, k, idx));
}

// ---- Loading a file ----

// A bounded view of the file image: every read is checked against its end.
struct ImageReader {
  const uint8_t *data;
  uint64_t size;
  uint64_t pos;
  bool bad;

  const uint8_t *take(uint64_t n) {
    if (bad || pos + n > size) {
      bad = true;
      return nullptr;
    }
    const uint8_t *p = data + pos;
    pos += n;
    return p;
  }
  void align(uint64_t a) { pos = (pos + a - 1) / a * a; }
};

// Lengths of the value runs the symbols stand for, children first. An
// explicit stack keeps a deep (or, in a damaged file, circular) symbol tree
// off the thread's stack; a cycle or a run over 256 values is refused.
bool calc_symbol_lengths(TbPairs *d, int numSyms) {
  uint8_t *state = static_cast<uint8_t *>(calloc(size_t(numSyms) + 1, 3));
  if (!state) return false;
  uint16_t *stack = reinterpret_cast<uint16_t *>(state + numSyms + 1 + (numSyms + 1) % 2);
  bool ok = true;
  for (int root = 0; root < numSyms && ok; root++) {
    if (state[root] == 2) continue;
    int top = 0;
    stack[top++] = uint16_t(root);
    state[root] = 1;
    while (top > 0 && ok) {
      int s = stack[top - 1];
      const uint8_t *w = d->symbolPairs + 3 * s;
      int left = w[0] | (w[1] & 15) << 8;
      int right = (w[1] >> 4) | w[2] << 4;
      if (right == 0xFFF) {
        d->symbolLength[s] = 0;
        state[s] = 2;
        top--;
        continue;
      }
      if (left >= numSyms || right >= numSyms) {
        ok = false;
        break;
      }
      int pending = state[left] != 2 ? left : state[right] != 2 ? right : -1;
      if (pending >= 0) {
        if (state[pending] == 1 || top >= numSyms) {
          ok = false;  // a symbol built from itself
          break;
        }
        state[pending] = 1;
        stack[top++] = uint16_t(pending);
        continue;
      }
      int len = d->symbolLength[left] + d->symbolLength[right] + 1;
      if (len > 255) {
        ok = false;
        break;
      }
      d->symbolLength[s] = uint8_t(len);
      state[s] = 2;
      top--;
    }
  }
  free(state);
  return ok;
}

// Reads one pair header and sets up its decoder. sizes[] receives the
// sparse index, block-length and data sizes. Returns null for a header
// that does not fit the file or could make the decoder leave it.
TbPairs *setup_pairs(ImageReader *r, uint64_t numPositions, uint64_t sizes[3], uint8_t *flags, int kind) {
  const uint8_t *h = r->take(2);
  if (!h) return nullptr;
  *flags = h[0];

  if (h[0] & 0x80) {
    TbPairs *d = static_cast<TbPairs *>(calloc(1, sizeof(TbPairs)));
    if (!d) return nullptr;
    d->constantValue[0] = kind == TB_WDL ? h[1] : 0;
    if (kind == TB_WDL && d->constantValue[0] > 4) {
      free(d);
      return nullptr;
    }
    sizes[0] = sizes[1] = sizes[2] = 0;
    return d;
  }

  const uint8_t *rest = r->take(8);
  if (!rest) return nullptr;
  int blockSizeLog2 = h[1];
  int indexBits = rest[0];
  uint32_t realNumBlocks = read_le32(rest + 2);
  uint64_t numBlocks = uint64_t(realNumBlocks) + rest[1];
  int maxLen = rest[6], minLen = rest[7];
  // Code lengths are refilled 32 bits at a time, so no code may be longer.
  if (minLen < 1 || maxLen < minLen || maxLen > 32 || indexBits < 1 || indexBits > 32 ||
      blockSizeLog2 > 30 || numBlocks > 0xFFFFFFFFu)
    return nullptr;
  int hl = maxLen - minLen + 1;
  const uint8_t *offsets = r->take(2 * uint64_t(hl));
  const uint8_t *ns = r->take(2);
  if (!ns) return nullptr;
  int numSyms = int(read_le16(ns));
  const uint8_t *symPairs = r->take(3 * uint64_t(numSyms));
  if (numSyms & 1) r->take(1);
  if (r->bad || numSyms == 0 || numSyms > 4095) return nullptr;

  size_t bytes = sizeof(TbPairs) + sizeof(uint64_t) * size_t(hl) + size_t(numSyms);
  TbPairs *d = static_cast<TbPairs *>(calloc(1, bytes));
  if (!d) return nullptr;
  d->codeBase = reinterpret_cast<uint64_t *>(d + 1);
  d->symbolLength = reinterpret_cast<uint8_t *>(d->codeBase + hl);
  d->blockSizeLog2 = uint8_t(blockSizeLog2);
  d->indexBits = uint8_t(indexBits);
  d->minCodeLength = uint8_t(minLen);
  d->codeOffsets = offsets;
  d->symbolPairs = symPairs;
  d->numPositions = numPositions;
  d->numBlocks = uint32_t(numBlocks);
  d->realNumBlocks = realNumBlocks;
  d->imageEnd = r->data + r->size;

  uint64_t numIndices = (numPositions + (uint64_t(1) << indexBits) - 1) >> indexBits;
  sizes[0] = 6 * numIndices;
  sizes[1] = 2 * numBlocks;
  sizes[2] = uint64_t(realNumBlocks) << blockSizeLog2;

  if (!calc_symbol_lengths(d, numSyms)) {
    free(d);
    return nullptr;
  }
  // Every value a WDL symbol stands for is a result 0..4 (WDL + 2).
  if (kind == TB_WDL)
    for (int s = 0; s < numSyms; s++) {
      const uint8_t *w = symPairs + 3 * s;
      if (((w[1] >> 4) | w[2] << 4) == 0xFFF && w[0] > 4) {
        free(d);
        return nullptr;
      }
    }

  // Canonical prefix code: the base of each length, longest first.
  uint64_t *base = d->codeBase;
  base[hl - 1] = 0;
  for (int i = hl - 2; i >= 0; i--)
    base[i] = (base[i + 1] + read_le16(offsets + 2 * i) - read_le16(offsets + 2 * (i + 1))) / 2;
  for (int i = 0; i < hl; i++) base[i] <<= 64 - (minLen + i);

  // The decoder picks the first length whose base the code reaches, so
  // length i decodes codes in [base[i], base[i-1]); the largest symbol
  // number it can produce must exist.
  for (int i = 0; i < hl; i++) {
    uint64_t upper = i == 0 ? ~uint64_t(0) : base[i - 1] - 1;
    if (i > 0 && base[i - 1] <= base[i]) continue;
    uint64_t top = read_le16(offsets + 2 * i) + ((upper - base[i]) >> (64 - (minLen + i)));
    if (top >= uint64_t(numSyms)) {
      free(d);
      return nullptr;
    }
  }
  return d;
}

TbEncoding *encodings_of(TbEntry *e, int kind) {
  return kind == TB_WDL ? e->wdlEnc : kind == TB_DTM ? e->dtmEnc : e->dtzEnc;
}

void release_decoders(TbEntry *e, int kind) {
  TbEncoding *enc = encodings_of(e, kind);
  int n = kind == TB_WDL ? 8 : kind == TB_DTM ? 12 : 4;
  for (int i = 0; i < n; i++) {
    free(enc[i].decoder);
    enc[i].decoder = nullptr;
  }
}

// Decodes the headers of the file image of one kind into the record.
bool decode_headers(TbEntry *e, int kind, const uint8_t *data, uint64_t size) {
  ImageReader r{data, size, 5, false};
  uint8_t fileFlags = data[4];
  bool split = kind != TB_DTZ && (fileFlags & 1);
  if (kind == TB_DTM) e->lossesOnly = (fileFlags & 4) != 0;

  int numSub = !e->withPawns ? 1 : kind == TB_DTM ? 6 : 4;
  int encType = !e->withPawns ? ENC_PIECE : kind == TB_DTM ? ENC_RANK : ENC_FILE;
  int sides = split ? 2 : 1;
  TbEncoding *enc = encodings_of(e, kind);
  bool morePawns = e->withPawns && e->pawnCounts[1] > 0;

  uint64_t positions[6][2] = {};
  for (int t = 0; t < numSub; t++) {
    const uint8_t *rec = r.take(uint64_t(e->pieceCount) + 1 + morePawns);
    if (!rec) return false;
    for (int s = 0; s < sides; s++) {
      positions[t][s] = set_up_encoding(e, &enc[s * numSub + t], rec, 4 * s, encType, t);
      if (!positions[t][s]) return false;
    }
  }
  // The piece records are exactly as long as the ending of the name needs:
  // the padding byte after them is 0, never a piece of a longer record.
  if ((r.pos & 1) && (r.pos >= r.size || data[r.pos] != 0)) return false;
  r.align(2);

  uint64_t sizes[6][2][3] = {};
  for (int t = 0; t < numSub; t++)
    for (int s = 0; s < sides; s++) {
      uint8_t flags;
      TbPairs *d = setup_pairs(&r, positions[t][s], sizes[t][s], &flags, kind);
      if (!d) return false;
      enc[s * numSub + t].decoder = d;
      if (kind == TB_DTZ) e->dtzTableFlags[t] = flags;
    }

  if (kind == TB_DTM && !e->lossesOnly) {
    e->dtmValueMap = data + r.pos;
    for (int t = 0; t < numSub; t++)
      for (int s = 0; s < sides; s++)
        for (int m = 0; m < 2; m++) {
          const uint8_t *c = r.take(2);
          if (!c) return false;
          e->dtmMapCount[t][s][m] = uint16_t(read_le16(c));
          e->dtmMapStart[t][s][m] = uint32_t((data + r.pos - e->dtmValueMap) / 2);
          if (!r.take(2 * uint64_t(e->dtmMapCount[t][s][m]))) return false;
        }
  }

  if (kind == TB_DTZ) {
    e->dtzValueMap = data + r.pos;
    for (int t = 0; t < numSub; t++) {
      uint8_t flags = e->dtzTableFlags[t];
      if (!(flags & 2)) continue;
      bool wide = flags & 16;
      if (wide) r.align(2);
      for (int m = 0; m < 4; m++) {
        const uint8_t *c = r.take(wide ? 2 : 1);
        if (!c) return false;
        e->dtzMapCount[t][m] = uint16_t(wide ? read_le16(c) : c[0]);
        uint64_t offset = uint64_t(data + r.pos - e->dtzValueMap);
        e->dtzMapStart[t][m] = uint32_t(wide ? offset / 2 : offset);
        if (!r.take((wide ? 2 : 1) * uint64_t(e->dtzMapCount[t][m]))) return false;
      }
    }
    r.align(2);
  }

  for (int t = 0; t < numSub; t++)
    for (int s = 0; s < sides; s++) {
      const uint8_t *p = r.take(sizes[t][s][0]);
      if (!p) return false;
      enc[s * numSub + t].decoder->indexTable = p;
    }
  for (int t = 0; t < numSub; t++)
    for (int s = 0; s < sides; s++) {
      const uint8_t *p = r.take(sizes[t][s][1]);
      if (!p) return false;
      enc[s * numSub + t].decoder->blockLengths = p;
    }
  for (int t = 0; t < numSub; t++)
    for (int s = 0; s < sides; s++) {
      TbPairs *d = enc[s * numSub + t].decoder;
      if (!d->indexBits) continue;  // a constant sub-table has no data
      r.align(64);
      // The decoder reads the first 8 bytes of a block at once.
      uint64_t last = sizes[t][s][2] ? sizes[t][s][2] - (uint64_t(1) << d->blockSizeLog2) + 8 : 8;
      if (r.pos + last > r.size) return false;
      d->blockData = r.take(sizes[t][s][2]);
      if (!d->blockData) return false;
    }

  // The sections fill the file exactly, up to the 16 bytes after the last
  // 64-byte boundary: a file of another ending under this name reads its
  // headers with the wrong number of pieces, so that its sections come out
  // at other sizes and other places.
  r.align(64);
  if (r.pos + 16 != r.size) return false;

  if (kind == TB_DTM && e->withPawns) {
    Key k = 0;
    for (int i = 0; i < e->pieceCount; i++) k += matKey[enc[0].pieceCodes[i]];
    e->sideSwapped = k != e->key;
  }
  return true;
}

// Reads and decodes one file of a record; false when it is missing or
// damaged, in which case nothing of it is kept.
bool init_table(TbEntry *e, const char *name, int kind) {
  int fd = open_tb(name, tbSuffix[kind]);
  if (fd < 0) return false;
  // The file may have changed since it was found.
  if (file_size(fd) > TB_MAX_FILE_BYTES) {
    close_file(fd);
    fprintf(stderr, "Corrupted table.\n");
    return false;
  }
  uint64_t size = 0;
  void *image = map_file(fd, &size);
  if (!image) {
    fprintf(stderr, "Could not map %s%s into memory.\n", name, tbSuffix[kind]);
    exit(1);
  }
  close_file(fd);

  const uint8_t *data = static_cast<const uint8_t *>(image);
  if (size < 5 || read_le32(data) != tbMagic[kind]) {
    fprintf(stderr, "Corrupted table.\n");
    unmap_file(image, size);
    return false;
  }

  if (!decode_headers(e, kind, data, size)) {
    fprintf(stderr, "Corrupted table.\n");
    release_decoders(e, kind);
    unmap_file(image, size);
    return false;
  }
  e->fileData[kind] = data;
  e->fileSize[kind] = size;
  return true;
}

// ---- The decoder ----

// The 3-byte definition of the leaf symbol holding value number idx, or
// the constant of a constant sub-table; null for an index or a block the
// table does not have.
const uint8_t *decompress_pairs(const TbPairs *d, uint64_t idx) {
  if (!d->indexBits) return d->constantValue;
  if (idx >= d->numPositions) return nullptr;

  uint64_t mainIdx = idx >> d->indexBits;
  int64_t lit = int64_t(idx & ((uint64_t(1) << d->indexBits) - 1)) - (int64_t(1) << (d->indexBits - 1));
  const uint8_t *entry = d->indexTable + 6 * mainIdx;
  int64_t block = read_le32(entry);
  lit += read_le16(entry + 4);
  if (block >= d->numBlocks) return nullptr;

  // The sparse index points at the middle of a stretch of values; walk to
  // the block that holds ours.
  if (lit < 0) {
    do {
      if (--block < 0) return nullptr;
      lit += read_le16(d->blockLengths + 2 * block) + 1;
    } while (lit < 0);
  } else {
    while (lit > int64_t(read_le16(d->blockLengths + 2 * block))) {
      lit -= read_le16(d->blockLengths + 2 * block) + 1;
      if (++block >= d->numBlocks) return nullptr;
    }
  }
  if (block >= d->realNumBlocks) return nullptr;

  const uint8_t *ptr = d->blockData + (uint64_t(block) << d->blockSizeLog2);
  uint64_t code = read_be64(ptr);
  ptr += 8;
  int consumed = 0;
  const uint64_t *base = d->codeBase;
  const uint8_t *offsets = d->codeOffsets;
  const uint8_t *symLen = d->symbolLength;
  const int minLen = d->minCodeLength;
  int sym;

  for (;;) {
    int i = 0;  // code length minLen + i
    while (code < base[i]) i++;
    int l = minLen + i;
    sym = int(read_le16(offsets + 2 * i) + ((code - base[i]) >> (64 - l)));
    if (lit <= symLen[sym]) break;
    lit -= symLen[sym] + 1;
    code <<= l;
    consumed += l;
    if (consumed >= 32) {
      consumed -= 32;
      // Past the end of the image the stream reads as zeros.
      uint64_t word = ptr + 4 <= d->imageEnd ? read_be32(ptr) : 0;
      code |= word << consumed;
      ptr += 4;
    }
  }

  // The symbol stands for a run of values; descend to the one we want.
  while (symLen[sym]) {
    const uint8_t *w = d->symbolPairs + 3 * sym;
    int left = w[0] | (w[1] & 15) << 8;
    if (lit <= symLen[left]) {
      sym = left;
    } else {
      lit -= symLen[left] + 1;
      sym = (w[1] >> 4) | w[2] << 4;
    }
  }
  return d->symbolPairs + 3 * sym;
}

// ---- Finding a table and choosing the stored side ----

struct TableRef {
  TbEntry *entry;
  int flip;   // the position's colours are the file's colours exchanged
  int bside;  // which stored side to move applies
};

// Finds the record for the position's material and makes sure the file of
// the given kind is loaded (once, under tbMutex). False, with *success 0,
// when there is no table or it cannot be loaded. A file that cannot be
// loaded is marked failed and never read again; only that kind of the
// ending is lost (a bad DTM file must not take the good WDL and DTZ files
// of the same ending with it).
bool find_table(Position *pos, int kind, int *success, TableRef *ref) {
  Key key = pos->state->materialKey;
  TbHashSlot *slot = find_slot(key);
  TbEntry *e = slot ? slot->entry.load(std::memory_order_acquire) : nullptr;
  if (!e || (kind == TB_DTZ && !e->dtzPresent) || (kind == TB_DTM && !e->dtmPresent)) {
    *success = 0;
    return false;
  }

  uint8_t state = e->loaded[kind].load(std::memory_order_acquire);
  if (state == TB_NOT_LOADED) {
    pthread_mutex_lock(&tbMutex);
    state = e->loaded[kind].load(std::memory_order_relaxed);
    if (state == TB_NOT_LOADED) {
      char name[TB_MAX_NAME];
      prt_str(pos, name, key != e->key);
      state = init_table(e, name, kind) ? TB_LOADED : TB_LOAD_FAILED;
      e->loaded[kind].store(state, std::memory_order_release);
    }
    pthread_mutex_unlock(&tbMutex);
  }
  if (state != TB_LOADED) {
    *success = 0;
    return false;
  }

  ref->entry = e;
  if (!e->isSymmetric) {
    ref->flip = key != e->key;
    ref->bside = (pos->sideToMove == WHITE) == ref->flip;
  } else {
    ref->flip = pos->sideToMove == BLACK;
    ref->bside = 0;
  }
  return true;
}

// Collects the squares of the position in the order of an encoding and
// computes the index. For pawn tables also picks the sub-table t from the
// leading pawn. Returns -1 for a placement the tables cannot index.
int64_t position_index(Position *pos, const TbEntry *e, const TbEncoding *encs, int numSub, int encType,
                       int flip, int bside, int *tOut, const TbEncoding **encOut) {
  uint8_t p[TB_PIECES + 1];
  int n = e->pieceCount;
  if (n > TB_PIECES) return -1;

  if (!e->withPawns) {
    const TbEncoding *enc = &encs[bside];
    if (!enc->decoder) return -1;
    int i = 0;
    while (i < n) {
      int code = enc->pieceCodes[i];
      Bitboard b = pieces_cp(pos, Color((code >> 3) ^ flip), PieceType(code & 7));
      if (!b) return -1;
      do {
        if (i >= n) return -1;
        p[i++] = uint8_t(pop_lsb(&b));
      } while (b);
    }
    *tOut = 0;
    *encOut = enc;
    return encode_piece(p, enc, e);
  }

  // A pawn on the first or last rank has no index.
  if (pieces_p(pos, PAWN) & (Rank1BB | Rank8BB)) return -1;
  int mirror = flip ? 56 : 0;
  int ev = encType == ENC_RANK;
  int k0 = e->pawnCounts[0];
  int code = encs[0].pieceCodes[0];
  Bitboard b = pieces_cp(pos, Color((code >> 3) ^ flip), PAWN);
  int i = 0;
  while (b) {
    if (i >= k0) return -1;
    p[i++] = uint8_t(pop_lsb(&b) ^ mirror);
  }
  if (i != k0 || k0 == 0) return -1;
  for (int j = 1; j < k0; j++)
    if (Flap[ev][p[0]] > Flap[ev][p[j]]) std::swap(p[0], p[j]);

  int t = encType == ENC_FILE ? FileToFile[file_of(p[0])] : (p[0] - 8) >> 3;
  const TbEncoding *enc = &encs[bside * numSub + t];
  if (!enc->decoder) return -1;
  while (i < n) {
    code = enc->pieceCodes[i];
    b = pieces_cp(pos, Color((code >> 3) ^ flip), PieceType(code & 7));
    if (!b) return -1;
    do {
      if (i >= n) return -1;
      p[i++] = uint8_t(pop_lsb(&b) ^ mirror);
    } while (b);
  }
  *tOut = t;
  *encOut = enc;
  return encode_pawn(p, enc, e, ev);
}

// ---- WDL ----

// The stored WDL value, as if the position had no en passant right.
int probe_wdl_table(Position *pos, int *success) {
  if (pos->state->materialKey == 2) return 0;  // two bare kings
  TableRef ref;
  if (!find_table(pos, TB_WDL, success, &ref)) return 0;
  TbEntry *e = ref.entry;
  int t;
  const TbEncoding *enc;
  int64_t idx = position_index(pos, e, e->wdlEnc, e->withPawns ? 4 : 1, e->withPawns ? ENC_FILE : ENC_PIECE,
                               ref.flip, ref.bside, &t, &enc);
  const uint8_t *w = idx >= 0 ? decompress_pairs(enc->decoder, uint64_t(idx)) : nullptr;
  if (!w) {
    *success = 0;
    return 0;
  }
  return int(w[0]) - 2;
}

// Captures, with the under-promotions the capture generator leaves out,
// or every evasion when in check. The list becomes the ply's scratch list.
ExtMove *generate_probe_moves(Position *pos, ExtMove *list) {
  ExtMove *end;
  if (checkers(pos)) {
    end = generate_evasions(pos, list);
  } else {
    end = generate_captures(pos, list);
    ExtMove *last = end;
    for (ExtMove *m = list; m < last; m++)
      if (type_of_m(m->move) == PROMOTION && !is_empty(pos, to_sq(m->move)))
        for (int k = 1; k <= 3; k++) (end++)->move = m->move - (Move(k) << 12);
  }
  pos->state->endMoves = end;
  return end;
}

inline ExtMove *scratch_begin(const Position *pos) { return (pos->state - 1)->endMoves; }

inline void play(Position *pos, Move m) { do_move(pos, m, gives_check(pos, pos->state, m)); }

// The WDL value resolved over the captures, inside the window (alpha, beta).
int probe_ab(Position *pos, int alpha, int beta, int *success) {
  ExtMove *list = scratch_begin(pos);
  ExtMove *end = generate_probe_moves(pos, list);
  for (ExtMove *m = list; m < end; m++) {
    Move move = m->move;
    if (!is_capture(pos, move) || !is_legal(pos, move)) continue;
    play(pos, move);
    int v = -probe_ab(pos, -beta, -alpha, success);
    undo_move(pos, move);
    if (*success == 0) return 0;
    if (v > alpha) {
      if (v >= beta) return v;
      alpha = v;
    }
  }
  int v = probe_wdl_table(pos, success);
  return alpha > v ? alpha : v;
}

// True when the side to move has a legal move other than the en passant
// captures among the first moves of the scratch list.
bool has_other_legal_move(Position *pos, ExtMove *list, ExtMove *end) {
  for (ExtMove *m = list; m < end; m++)
    if (type_of_m(m->move) != EN_PASSANT && is_legal(pos, m->move)) return true;
  if (checkers(pos)) return false;
  ExtMove *quietEnd = generate_quiets(pos, end);
  for (ExtMove *m = end; m < quietEnd; m++)
    if (is_legal(pos, m->move)) return true;
  return false;
}

}  // namespace

int TB_probe_wdl(Position *pos, int *success) {
  *success = 1;
  ExtMove *list = scratch_begin(pos);
  ExtMove *end = generate_probe_moves(pos, list);

  int bestCap = -3, bestEp = -3;
  for (ExtMove *m = list; m < end; m++) {
    Move move = m->move;
    if (!is_capture(pos, move) || !is_legal(pos, move)) continue;
    play(pos, move);
    int v = -probe_ab(pos, -2, -bestCap, success);
    undo_move(pos, move);
    if (*success == 0) return 0;
    if (v > bestCap) {
      if (v == 2) {
        *success = 2;
        return 2;
      }
      if (type_of_m(move) == EN_PASSANT) {
        if (v > bestEp) bestEp = v;
      } else {
        bestCap = v;
      }
    }
  }

  int v = probe_wdl_table(pos, success);
  if (*success == 0) return 0;

  // En passant is not in the tables: a better en passant capture decides.
  if (bestEp > bestCap) {
    if (bestEp > v) {
      *success = 2;
      return bestEp;
    }
    bestCap = bestEp;
  }

  if (bestCap >= v) {
    *success = 1 + (bestCap > 0);
    return bestCap;
  }

  // The table says draw, but without its en passant captures the side to
  // move might be stalemated, and then the captures decide.
  if (bestEp > -3 && v == 0) {
    if (has_other_legal_move(pos, list, end)) return v;
    *success = 2;
    return bestEp;
  }
  return v;
}

namespace {

// ---- DTZ ----

// The stored DTZ of a position whose WDL value is known; *success -1 when
// the file stores the other side to move.
int probe_dtz_table(Position *pos, int wdl, int *success) {
  TableRef ref;
  if (!find_table(pos, TB_DTZ, success, &ref)) return 0;
  TbEntry *e = ref.entry;

  // The file stores one side to move, named in the flags of the sub-table.
  int t;
  const TbEncoding *enc;
  int64_t idx = position_index(pos, e, e->dtzEnc, e->withPawns ? 4 : 1, e->withPawns ? ENC_FILE : ENC_PIECE,
                               ref.flip, 0, &t, &enc);
  if (idx < 0) {
    *success = 0;
    return 0;
  }
  uint8_t flags = e->dtzTableFlags[t];
  if (!e->isSymmetric && (flags & 1) != ref.bside) {
    *success = -1;
    return 0;
  }
  const uint8_t *w = decompress_pairs(enc->decoder, uint64_t(idx));
  if (!w) {
    *success = 0;
    return 0;
  }
  int v = w[0] | (w[1] & 15) << 8;

  if (flags & 2) {
    int m = WdlToMap[wdl + 2];
    if (v >= e->dtzMapCount[t][m]) {
      *success = 0;
      return 0;
    }
    if (flags & 16)
      v = int(read_le16(e->dtzValueMap + 2 * (e->dtzMapStart[t][m] + v)));
    else
      v = e->dtzValueMap[e->dtzMapStart[t][m] + v];
  }
  // Distances are stored in moves unless the table keeps them exact.
  if (!((flags & PAFlags[wdl + 2]) && !(wdl & 1))) v *= 2;
  return v;
}

bool is_checkmate(Position *pos) {
  if (!checkers(pos)) return false;
  ExtMove *list = scratch_begin(pos);
  return generate_legal(pos, list) == list;
}

inline bool is_pawn_move(const Position *pos, Move m) { return type_of_p(moved_piece(pos, m)) == PAWN; }

ExtMove *generate_all_moves(Position *pos, ExtMove *list) {
  ExtMove *end = checkers(pos) ? generate_evasions(pos, list) : generate_non_evasions(pos, list);
  pos->state->endMoves = end;
  return end;
}

}  // namespace

int TB_probe_dtz(Position *pos, int *success) {
  int wdl = TB_probe_wdl(pos, success);
  if (*success == 0 || wdl == 0) return 0;
  // A capture realises the value: it zeroes at once.
  if (*success == 2) return WdlToDtz[wdl + 2];

  ExtMove *list = scratch_begin(pos);
  ExtMove *end = list;
  if (wdl > 0) {
    // A winning pawn move zeroes at once as well.
    end = generate_all_moves(pos, list);
    for (ExtMove *m = list; m < end; m++) {
      Move move = m->move;
      if (!is_pawn_move(pos, move) || is_capture(pos, move) || !is_legal(pos, move)) continue;
      play(pos, move);
      int v = -TB_probe_wdl(pos, success);
      undo_move(pos, move);
      if (*success == 0) return 0;
      if (v == wdl) return WdlToDtz[wdl + 2];
    }
  }

  int dtz = probe_dtz_table(pos, wdl, success);
  if (*success == 0) return 0;
  if (*success != -1) return WdlToDtz[wdl + 2] + (wdl > 0 ? dtz : -dtz);

  // The file stores the other side to move: one ply of search.
  *success = 1;
  int best;
  if (wdl > 0) {
    best = 0x7FFFFFFF;
  } else {
    best = WdlToDtz[wdl + 2];
    end = generate_all_moves(pos, list);
  }
  for (ExtMove *m = list; m < end; m++) {
    Move move = m->move;
    if (is_capture(pos, move) || is_pawn_move(pos, move) || !is_legal(pos, move)) continue;
    play(pos, move);
    int v = -TB_probe_dtz(pos, success);
    if (v == 1 && *success && is_checkmate(pos))
      best = 1;
    else if (wdl > 0) {
      if (v > 0 && v + 1 < best) best = v + 1;
    } else if (v - 1 < best) {
      best = v - 1;
    }
    undo_move(pos, move);
    if (*success == 0) return 0;
  }
  // A win with no winning move at all: the tables contradict each other.
  if (best == 0x7FFFFFFF) *success = 0;
  return best;
}

namespace {

// ---- DTM ----

Value probe_dtm_win(Position *pos, int *success);

// Where a position's distance to mate is stored: its table, the sub-table's
// encoding, the sub-table and stored side that pick its value maps, and the
// index (negative when the position has none). False when no DTM table
// holds the material.
struct DtmPlace {
  TbEntry *entry;
  const TbEncoding *enc;
  int t, bside;
  int64_t idx;
};

bool dtm_place(Position *pos, int *success, DtmPlace *place) {
  TableRef ref;
  if (!find_table(pos, TB_DTM, success, &ref)) return false;
  TbEntry *e = ref.entry;
  if (e->withPawns && e->sideSwapped) {
    ref.flip ^= 1;
    ref.bside ^= 1;
  }
  place->entry = e;
  place->bside = ref.bside;
  place->idx = position_index(pos, e, e->dtmEnc, e->withPawns ? 6 : 1, e->withPawns ? ENC_RANK : ENC_PIECE, ref.flip,
                              ref.bside, &place->t, &place->enc);
  return true;
}

// The mate score of a lost position: the best capture, or the table.
Value probe_dtm_loss(Position *pos, int *success) {
  ExtMove *list = scratch_begin(pos);
  ExtMove *end = generate_probe_moves(pos, list);

  Value best = -VALUE_INFINITE;
  int epCaptures = 0;
  for (ExtMove *m = list; m < end; m++) {
    Move move = m->move;
    if (!is_capture(pos, move) || !is_legal(pos, move)) continue;
    if (type_of_m(move) == EN_PASSANT) epCaptures++;
    play(pos, move);
    Value v = 1 - probe_dtm_win(pos, success);
    undo_move(pos, move);
    if (*success == 0) return 0;
    if (v > best) best = v;
  }

  // Without its en passant captures the position would be stalemate, so
  // the table (which ignores en passant) does not apply.
  if (epCaptures && !has_other_legal_move(pos, list, end)) return best;

  DtmPlace place;
  if (!dtm_place(pos, success, &place)) return best > -VALUE_MATE ? best : -VALUE_MATE;
  const TbEntry *e = place.entry;
  const int t = place.t;
  const uint8_t *w = place.idx >= 0 ? decompress_pairs(place.enc->decoder, uint64_t(place.idx)) : nullptr;
  if (!w) {
    *success = 0;
    return 0;
  }
  int v = w[0] | (w[1] & 15) << 8;
  Value value;
  if (e->lossesOnly) {
    value = 2 * v - VALUE_MATE;
  } else {
    if (v >= e->dtmMapCount[t][place.bside][0]) {
      *success = 0;
      return 0;
    }
    int m = int(read_le16(e->dtmValueMap + 2 * (e->dtmMapStart[t][place.bside][0] + v)));
    value = 2 * m - VALUE_MATE;
  }
  return best > value ? best : value;
}

// The mate score of a won position: the best move into a lost position.
Value probe_dtm_win(Position *pos, int *success) {
  ExtMove *list = scratch_begin(pos);
  ExtMove *end = generate_all_moves(pos, list);

  Value best = -VALUE_INFINITE;
  for (ExtMove *m = list; m < end; m++) {
    Move move = m->move;
    if (!is_legal(pos, move)) continue;
    play(pos, move);
    int r = ep_square(pos) ? TB_probe_wdl(pos, success) : probe_ab(pos, -1, 0, success);
    Value v = r < 0 && *success ? -probe_dtm_loss(pos, success) - 1 : -VALUE_INFINITE;
    undo_move(pos, move);
    if (*success == 0) return 0;
    if (v > best) best = v;
  }
  return best;
}

}  // namespace

Value TB_probe_dtm(Position *pos, int wdl, int *success) {
  *success = 1;
  return wdl > 0 ? probe_dtm_win(pos, success) : probe_dtm_loss(pos, success);
}

void TB_expand_mate(Position *pos, RootMove *move) {
  if (move->pvLength >= MAX_PLY) return;

  int success = 1;
  Value v = move->score;
  int played = 0;
  for (int i = 0; i < move->pvLength; i++) {
    v = v > 0 ? -v - 1 : -v + 1;
    pos->state->endMoves = (pos->state - 1)->endMoves;
    play(pos, move->pv[i]);
    played++;
  }

  if (popcount(pieces(pos)) <= TB_CardinalityDTM && v != -VALUE_MATE && move->pvLength <= MAX_PLY - 1) {
    for (;;) {
      Value next = v > 0 ? -v - 1 : -v + 1;
      ExtMove *list = scratch_begin(pos);
      ExtMove *end = generate_legal(pos, list);
      pos->state->endMoves = end;
      Move found = MOVE_NONE;
      bool failed = false;
      for (ExtMove *m = list; m < end && !found; m++) {
        play(pos, m->move);
        Value r = -VALUE_INFINITE;
        if (v > 0) {
          int c = TB_probe_wdl(pos, &success);
          if (success && c < 0) r = probe_dtm_loss(pos, &success);
          else if (success) {
            undo_move(pos, m->move);
            continue;
          }
        } else {
          r = probe_dtm_win(pos, &success);
        }
        undo_move(pos, m->move);
        if (!success) {
          failed = true;
          break;
        }
        if (r == next) found = m->move;
      }
      if (failed || !found) break;
      move->pv[move->pvLength++] = found;
      pos->state->endMoves = (pos->state - 1)->endMoves;
      play(pos, found);
      played++;
      v = next;
      if (v == -VALUE_MATE || move->pvLength > MAX_PLY - 1) break;
    }
  }

  for (int i = played - 1; i >= 0; i--) undo_move(pos, move->pv[i]);
}

// ---- Root ranking ----

int TB_root_probe_dtz(Position *pos, RootMoves *rm) {
  int cnt50 = pos->state->halfmoveClock;
  int rep = pos->hasRepeated;
  int bound = TB_UseRule50 ? 900 : 1;
  int success;

  pos->state->endMoves = (pos->state - 1)->endMoves;
  for (int i = 0; i < rm->size; i++) {
    RootMove *m = &rm->move[i];
    play(pos, m->pv[0]);
    int v;
    if (pos->state->halfmoveClock == 0) {
      int wdl = TB_probe_wdl(pos, &success);
      v = WdlToDtz[-wdl + 2];
    } else {
      v = -TB_probe_dtz(pos, &success);
      v = v > 0 ? v + 1 : v < 0 ? v - 1 : 0;
    }
    if (v == 2 && success && is_checkmate(pos)) v = 1;
    undo_move(pos, m->pv[0]);
    if (!success) return 0;

    int r;
    if (v > 0)
      r = v + cnt50 <= 99 && !rep ? 1000 : 1000 - (v + cnt50);
    else if (v < 0)
      r = -2 * v + cnt50 < 100 ? -1000 : -1000 + (-v + cnt50);
    else
      r = 0;
    m->tbRank = r;
    m->tbValue = r >= bound ? VALUE_TB_WIN
                 : r > 0    ? (r - 800 > 3 ? r - 800 : 3) * PawnValueEg / 200
                 : r == 0   ? 0
                 : r > -bound ? (r + 800 < -3 ? r + 800 : -3) * PawnValueEg / 200
                              : -VALUE_TB_WIN;
  }
  return 1;
}

int TB_root_probe_wdl(Position *pos, RootMoves *rm) {
  int success;
  pos->state->endMoves = (pos->state - 1)->endMoves;
  for (int i = 0; i < rm->size; i++) {
    RootMove *m = &rm->move[i];
    play(pos, m->pv[0]);
    int wdl = TB_probe_wdl(pos, &success);
    undo_move(pos, m->pv[0]);
    if (!success) return 0;
    int v = -wdl;
    if (TB_UseRule50) {
      m->tbRank = WdlToRank[v + 2];
      m->tbValue = WdlToValue[v + 2];
    } else {
      m->tbRank = v > 0 ? 1000 : v < 0 ? -1000 : 0;
      m->tbValue = v > 0 ? VALUE_TB_WIN : v < 0 ? -VALUE_TB_WIN : 0;
    }
  }
  return 1;
}

int TB_root_probe_dtm(Position *pos, RootMoves *rm) {
  Value scores[MAX_MOVES];
  pos->state->endMoves = (pos->state - 1)->endMoves;
  for (int i = 0; i < rm->size; i++) {
    RootMove *m = &rm->move[i];
    bool won = m->tbValue > PawnValueEg, lost = m->tbValue < -PawnValueEg;
    if (!won && !lost) {
      scores[i] = 0;
      continue;
    }
    int success = 1;
    play(pos, m->pv[0]);
    Value s = won ? -probe_dtm_loss(pos, &success) - 1 : -probe_dtm_win(pos, &success) + 1;
    undo_move(pos, m->pv[0]);
    if (!success) return 0;
    scores[i] = s;
  }
  // A win exactly at the fifty-move limit ranks below every mate but
  // above everything that does not win.
  for (int i = 0; i < rm->size; i++) {
    RootMove *m = &rm->move[i];
    m->tbValue = scores[i];
    m->tbRank = m->tbRank == 900 ? 1001 : scores[i];
  }
  return 1;
}

// ---- The tables' part of the "d" printout ----

TBReport TB_report(Position *pos) {
  TBReport r{};
  r.probed = popcount(pieces(pos)) <= TB_MaxCardinality && !pos->state->castlingRights;
  if (r.probed) {
    r.wdl = TB_probe_wdl(pos, &r.wdlFound);
    r.dtz = TB_probe_dtz(pos, &r.dtzFound);
    if (r.wdlFound && r.wdl) r.dtm = TB_probe_dtm(pos, r.wdl, &r.dtmFound);
  }
  return r;
}

void TB_print_report(const TBReport &r) {
  if (!r.probed) return;
  printf("Tablebases WDL: %4d (%d)\nTablebases DTZ: %4d (%d)\n", r.wdl, r.wdlFound, r.dtz, r.dtzFound);
  if (r.wdlFound && r.wdl) {
    char score[16];
    printf("Tablebases DTM: %s (%d)\n", uci_value(score, r.dtm), r.dtmFound);
  }
}
