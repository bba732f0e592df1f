// The UEFI compression encoder. Strings of the last 8192 positions live in a PATRICIA tree with
// hashed child lists and deferred position updates (bit 15 of a node's position), so that finding
// the longest match and forgetting the oldest string never rescans the window. Tokens (literals
// and matches) are buffered per block; each block is sent with its own three Huffman codes.
#include "Compress.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

// ---- The format ----
constexpr UINT32 kWindowBits = 13;
constexpr UINT32 kWindowSize = 1u << kWindowBits;  // 8192: a match starts 1 to 8191 bytes back
constexpr UINT32 kMaxMatch = 256;
constexpr UINT32 kThreshold = 3;                                     // shortest match
constexpr UINT32 kCharCount = 256 + kMaxMatch - kThreshold + 1;      // 510 literal and length symbols
constexpr UINT32 kCharCountBits = 9;
constexpr UINT32 kPositionCount = kWindowBits + 1;                   // 14 position symbols
constexpr UINT32 kPositionCountBits = 4;
constexpr UINT32 kExtraCount = 16 + 3;                               // 19 symbols coding code lengths
constexpr UINT32 kExtraCountBits = 5;
constexpr UINT32 kMaxCodeLength = 16;
constexpr UINT32 kLengthTableSize = kExtraCount > kPositionCount ? kExtraCount : kPositionCount;

// ---- The dictionary ----
constexpr UINT32 kTextSize = 2 * kWindowSize + kMaxMatch;            // 16640
constexpr UINT32 kNodeRecords = kWindowSize + 256;                   // internal nodes and roots: 8448
constexpr UINT32 kLinkRecords = 2 * kWindowSize;                     // internal nodes and leaves: 16384
constexpr UINT32 kHashBase = 2 * kWindowSize;                        // list heads start here
constexpr UINT32 kNextRecords = kHashBase + (kWindowSize + 255) + 16 * 255 + 1;  // 28912
constexpr UINT16 kNoNode = 0;
constexpr UINT16 kDeferred = 0x8000;                                 // position still to carry up
constexpr UINT32 kTokenBufferSize = 16384;
constexpr UINT32 kTokenBufferLeast = 4096;
static_assert(kNextRecords == 28912, "hash heads end at entry 28911");

// The two codes built per block share one set of tree arrays.
constexpr UINT32 kTreeNodes = 2 * kCharCount - 1;

struct Encoder {
  // Input and output ranges; every produced byte is counted, stored only inside the output.
  CONST UINT8 *Source;
  UINT64 SourceSize;
  UINT64 SourceUsed;
  UINT8 *Destination;  // the bit stream starts 8 bytes in
  UINT64 Capacity;     // of the whole destination, header included
  UINT64 Produced;     // bit-stream bytes produced (the header not counted)
  UINT32 PendingBits;
  UINT32 PendingCount;

  // Work buffers.
  UINT8 *Text;
  UINT8 *Level;
  UINT8 *ChildCount;
  UINT16 *Position;
  UINT16 *Parent;
  UINT16 *Previous;
  UINT16 *Next;
  UINT8 *Tokens;
  UINT32 TokenBufferSize;

  // Window state.
  UINT32 Pos;
  INT32 Remainder;
  UINT32 MatchLength;
  UINT16 MatchPosition;
  UINT16 FreeNode;

  // Token buffer state.
  UINT32 TokenOffset;
  UINT32 FlagOffset;
  UINT32 FlagMask;

  // Frequencies (internal tree nodes above the symbols) and the codes of one block.
  UINT16 CharFrequency[kTreeNodes];
  UINT16 PositionFrequency[2 * kPositionCount - 1];
  UINT16 ExtraFrequency[2 * kExtraCount - 1];
  UINT8 CharLength[kCharCount];
  UINT16 CharCode[kCharCount];
  UINT8 TableLength[kLengthTableSize];
  UINT16 TableCode[kLengthTableSize];

  // Tree building.
  UINT16 Heap[kCharCount + 1];
  UINT16 Left[kTreeNodes];
  UINT16 Right[kTreeNodes];
  UINT8 Depth[kTreeNodes];
  UINT16 LeafOrder[kCharCount];
  UINT16 LengthCount[kMaxCodeLength + 1];
};

// ---- Output ----

VOID StoreByte(Encoder &E, UINT64 Offset, UINT8 Value) {
  if (E.Destination != NULL && Offset < E.Capacity) {
    E.Destination[Offset] = Value;
  }
}

// Appends the low Count bits of Value (Count 0 to 16), most significant first.
VOID PutBits(Encoder &E, UINT32 Count, UINT32 Value) {
  E.PendingBits = (E.PendingBits << Count) | (Value & ((1u << Count) - 1));
  E.PendingCount += Count;
  while (E.PendingCount >= 8) {
    E.PendingCount -= 8;
    StoreByte(E, 8 + E.Produced, static_cast<UINT8>(E.PendingBits >> E.PendingCount));
    E.Produced++;
  }
  E.PendingBits &= (1u << E.PendingCount) - 1;
}

// ---- Code building ----

// Moves the heap entry at Index down while a child has a smaller frequency.
VOID SiftDown(Encoder &E, CONST UINT16 *Frequency, UINT32 HeapSize, UINT32 Index) {
  UINT16 Entry = E.Heap[Index];
  for (UINT32 Child; (Child = 2 * Index) <= HeapSize; Index = Child) {
    if (Child < HeapSize && Frequency[E.Heap[Child]] > Frequency[E.Heap[Child + 1]]) {
      Child++;
    }
    if (Frequency[Entry] <= Frequency[E.Heap[Child]]) {
      break;
    }
    E.Heap[Index] = E.Heap[Child];
  }
  E.Heap[Index] = Entry;
}

// Code lengths of at most 16 bits from the tree under Root: the symbols that left the heap first
// (LeafOrder) get the longest codes.
VOID MakeLengths(Encoder &E, UINT32 SymbolCount, UINT32 Root, UINT8 *Length, UINT32 LeafCount) {
  SetMem(E.LengthCount, sizeof(E.LengthCount), 0);
  // Children are always made before their parent, so one pass from the root down gives depths.
  E.Depth[Root] = 0;
  for (UINT32 Node = Root; Node >= SymbolCount; Node--) {
    UINT8 ChildDepth = static_cast<UINT8>(E.Depth[Node] < kMaxCodeLength ? E.Depth[Node] + 1 : kMaxCodeLength);
    CONST UINT16 Children[2] = {E.Left[Node], E.Right[Node]};
    for (UINT16 Child : Children) {
      E.Depth[Child] = ChildDepth;
      if (Child < SymbolCount) {
        E.LengthCount[ChildDepth]++;
      }
    }
  }
  UINT32 Sum = 0;
  for (UINT32 Bits = 1; Bits <= kMaxCodeLength; Bits++) {
    Sum += static_cast<UINT32>(E.LengthCount[Bits]) << (kMaxCodeLength - Bits);
  }
  while (Sum != (1u << kMaxCodeLength)) {
    E.LengthCount[kMaxCodeLength]--;
    for (UINT32 Bits = kMaxCodeLength - 1; Bits > 0; Bits--) {
      if (E.LengthCount[Bits] != 0) {
        E.LengthCount[Bits]--;
        E.LengthCount[Bits + 1] += 2;
        break;
      }
    }
    Sum--;
  }
  UINT32 Leaf = 0;
  for (UINT32 Bits = kMaxCodeLength; Bits > 0; Bits--) {
    for (UINT32 Count = E.LengthCount[Bits]; Count > 0 && Leaf < LeafCount; Count--) {
      Length[E.LeafOrder[Leaf++]] = static_cast<UINT8>(Bits);
    }
  }
}

// Canonical codes: in increasing symbol order, codes of one length count up from its start.
VOID MakeCodes(Encoder &E, UINT32 SymbolCount, CONST UINT8 *Length, UINT16 *Code) {
  UINT16 Start[kMaxCodeLength + 2] = {};
  for (UINT32 Bits = 1; Bits <= kMaxCodeLength; Bits++) {
    Start[Bits + 1] = static_cast<UINT16>((Start[Bits] + E.LengthCount[Bits]) << 1);
  }
  for (UINT32 Symbol = 0; Symbol < SymbolCount; Symbol++) {
    Code[Symbol] = Start[Length[Symbol]]++;
  }
}

// Builds the Huffman code of an alphabet from Frequency (which must have room for the internal
// nodes) and returns its root: a node number of SymbolCount or more, or the only symbol (0 when
// none occurs), whose code then has length 0.
UINT32 BuildTree(Encoder &E, UINT32 SymbolCount, UINT16 *Frequency, UINT8 *Length, UINT16 *Code) {
  UINT32 HeapSize = 0;
  E.Heap[1] = 0;
  for (UINT32 Symbol = 0; Symbol < SymbolCount; Symbol++) {
    Length[Symbol] = 0;
    if (Frequency[Symbol] != 0) {
      E.Heap[++HeapSize] = static_cast<UINT16>(Symbol);
    }
  }
  if (HeapSize < 2) {
    Code[E.Heap[1]] = 0;
    return E.Heap[1];
  }
  for (UINT32 Index = HeapSize / 2; Index >= 1; Index--) {
    SiftDown(E, Frequency, HeapSize, Index);
  }
  UINT32 LeafCount = 0;
  UINT32 Node = SymbolCount;
  do {
    UINT16 First = E.Heap[1];
    if (First < SymbolCount) {
      E.LeafOrder[LeafCount++] = First;
    }
    E.Heap[1] = E.Heap[HeapSize--];
    SiftDown(E, Frequency, HeapSize, 1);
    UINT16 Second = E.Heap[1];
    if (Second < SymbolCount) {
      E.LeafOrder[LeafCount++] = Second;
    }
    Frequency[Node] = static_cast<UINT16>(Frequency[First] + Frequency[Second]);
    E.Left[Node] = First;
    E.Right[Node] = Second;
    E.Heap[1] = static_cast<UINT16>(Node);
    SiftDown(E, Frequency, HeapSize, 1);
    Node++;
  } while (HeapSize > 1);
  UINT32 Root = Node - 1;
  MakeLengths(E, SymbolCount, Root, Length, LeafCount);
  MakeCodes(E, SymbolCount, Length, Code);
  return Root;
}

// ---- Sending a block ----

UINT32 LastNonZero(CONST UINT8 *Length, UINT32 Count) {
  while (Count > 0 && Length[Count - 1] == 0) {
    Count--;
  }
  return Count;
}

// The frequencies of the extra alphabet over the run coding of the character/length lengths.
VOID CountExtraFrequencies(Encoder &E) {
  SetMem(E.ExtraFrequency, sizeof(E.ExtraFrequency), 0);
  UINT32 Count = LastNonZero(E.CharLength, kCharCount);
  for (UINT32 Index = 0; Index < Count;) {
    UINT32 Length = E.CharLength[Index++];
    if (Length != 0) {
      E.ExtraFrequency[Length + 2]++;
      continue;
    }
    UINT32 Run = 1;
    while (Index < Count && E.CharLength[Index] == 0) {
      Index++;
      Run++;
    }
    if (Run <= 2) {
      E.ExtraFrequency[0] = static_cast<UINT16>(E.ExtraFrequency[0] + Run);
    } else if (Run <= 18) {
      E.ExtraFrequency[1]++;
    } else if (Run == 19) {
      E.ExtraFrequency[0]++;
      E.ExtraFrequency[1]++;
    } else {
      E.ExtraFrequency[2]++;
    }
  }
}

// A length table of the extra or position alphabet; Special (3 for the extra table, none for
// the position table) is the index before which a 2-bit count of skipped zero entries follows.
VOID WriteLengthTable(Encoder &E, UINT32 Count, UINT32 CountBits, UINT32 Special) {
  Count = LastNonZero(E.TableLength, Count);
  PutBits(E, CountBits, Count);
  for (UINT32 Index = 0; Index < Count;) {
    UINT32 Length = E.TableLength[Index++];
    if (Length <= 6) {
      PutBits(E, 3, Length);
    } else {
      PutBits(E, Length - 3, (1u << (Length - 3)) - 2);  // Length - 4 one bits, then a zero bit
    }
    if (Index == Special) {
      while (Index < 6 && E.TableLength[Index] == 0) {
        Index++;
      }
      PutBits(E, 2, (Index - 3) & 3);
    }
  }
}

VOID PutExtraSymbol(Encoder &E, UINT32 Symbol) { PutBits(E, E.TableLength[Symbol], E.TableCode[Symbol]); }

// The character/length code lengths, zero runs coded with extra symbols 0-2.
VOID WriteCharLengths(Encoder &E) {
  UINT32 Count = LastNonZero(E.CharLength, kCharCount);
  PutBits(E, kCharCountBits, Count);
  for (UINT32 Index = 0; Index < Count;) {
    UINT32 Length = E.CharLength[Index++];
    if (Length != 0) {
      PutExtraSymbol(E, Length + 2);
      continue;
    }
    UINT32 Run = 1;
    while (Index < Count && E.CharLength[Index] == 0) {
      Index++;
      Run++;
    }
    if (Run <= 2) {
      for (UINT32 Step = 0; Step < Run; Step++) {
        PutExtraSymbol(E, 0);
      }
    } else if (Run <= 18) {
      PutExtraSymbol(E, 1);
      PutBits(E, 4, Run - 3);
    } else if (Run == 19) {
      PutExtraSymbol(E, 0);
      PutExtraSymbol(E, 1);
      PutBits(E, 4, 15);
    } else {
      PutExtraSymbol(E, 2);
      PutBits(E, kCharCountBits, Run - 20);
    }
  }
}

UINT32 SignificantBits(UINT32 Value) {
  UINT32 Bits = 0;
  for (; Value != 0; Value >>= 1) {
    Bits++;
  }
  return Bits;
}

VOID PutPosition(Encoder &E, UINT32 Value) {
  UINT32 Symbol = SignificantBits(Value);
  PutBits(E, E.TableLength[Symbol], E.TableCode[Symbol]);
  if (Symbol > 1) {
    PutBits(E, Symbol - 1, Value & ((1u << (Symbol - 1)) - 1));
  }
}

VOID SendBlock(Encoder &E) {
  UINT32 Root = BuildTree(E, kCharCount, E.CharFrequency, E.CharLength, E.CharCode);
  UINT32 TokenCount = E.CharFrequency[Root];
  PutBits(E, 16, TokenCount);
  if (Root >= kCharCount) {
    CountExtraFrequencies(E);
    UINT32 ExtraRoot = BuildTree(E, kExtraCount, E.ExtraFrequency, E.TableLength, E.TableCode);
    if (ExtraRoot >= kExtraCount) {
      WriteLengthTable(E, kExtraCount, kExtraCountBits, 3);
    } else {
      PutBits(E, kExtraCountBits, 0);
      PutBits(E, kExtraCountBits, ExtraRoot);
    }
    WriteCharLengths(E);
  } else {
    PutBits(E, kExtraCountBits, 0);
    PutBits(E, kExtraCountBits, 0);
    PutBits(E, kCharCountBits, 0);
    PutBits(E, kCharCountBits, Root);
  }
  UINT32 PositionRoot = BuildTree(E, kPositionCount, E.PositionFrequency, E.TableLength, E.TableCode);
  if (PositionRoot >= kPositionCount) {
    WriteLengthTable(E, kPositionCount, kPositionCountBits, MAX_UINT32);
  } else {
    PutBits(E, kPositionCountBits, 0);
    PutBits(E, kPositionCountBits, PositionRoot);
  }
  UINT32 Offset = 0;
  UINT32 Flags = 0;
  for (UINT32 Token = 0; Token < TokenCount; Token++) {
    Flags = (Token % 8 == 0) ? E.Tokens[Offset++] : (Flags << 1);
    if ((Flags & 0x80) != 0) {
      UINT32 Symbol = E.Tokens[Offset++] + 256u;
      PutBits(E, E.CharLength[Symbol], E.CharCode[Symbol]);
      UINT32 Value = static_cast<UINT32>(E.Tokens[Offset] << 8) | E.Tokens[Offset + 1];
      Offset += 2;
      PutPosition(E, Value);
    } else {
      UINT32 Symbol = E.Tokens[Offset++];
      PutBits(E, E.CharLength[Symbol], E.CharCode[Symbol]);
    }
  }
  SetMem(E.CharFrequency, sizeof(E.CharFrequency), 0);
  SetMem(E.PositionFrequency, sizeof(E.PositionFrequency), 0);
}

// Buffers one token: a literal (Symbol below 256) or a match (Symbol 256 + length - 3 and its
// position value). A block is sent first when a new flag byte would start too close to the end.
VOID BufferToken(Encoder &E, UINT32 Symbol, UINT32 PositionValue) {
  E.FlagMask >>= 1;
  if (E.FlagMask == 0) {
    E.FlagMask = 0x80;
    if (E.TokenOffset >= E.TokenBufferSize - 24) {
      SendBlock(E);
      E.TokenOffset = 0;
    }
    E.FlagOffset = E.TokenOffset++;
    E.Tokens[E.FlagOffset] = 0;
  }
  E.Tokens[E.TokenOffset++] = static_cast<UINT8>(Symbol);
  E.CharFrequency[Symbol]++;
  if (Symbol >= 256) {
    E.Tokens[E.FlagOffset] = static_cast<UINT8>(E.Tokens[E.FlagOffset] | E.FlagMask);
    E.Tokens[E.TokenOffset++] = static_cast<UINT8>(PositionValue >> 8);
    E.Tokens[E.TokenOffset++] = static_cast<UINT8>(PositionValue);
    E.PositionFrequency[SignificantBits(PositionValue)]++;
  }
}

// ---- The dictionary ----

UINT32 HashHead(UINT32 Node, UINT8 Byte) { return Node + 16u * Byte + kHashBase; }

// The child of Node whose edge starts with Byte; kNoNode when there is none.
UINT16 FindChild(Encoder &E, UINT16 Node, UINT8 Byte) {
  UINT16 Child = E.Next[HashHead(Node, Byte)];
  E.Parent[kNoNode] = Node;  // the walk ends at kNoNode when no entry has Node as parent
  while (E.Parent[Child] != Node) {
    Child = E.Next[Child];
  }
  return Child;
}

VOID AddChild(Encoder &E, UINT16 Node, UINT8 Byte, UINT16 Child) {
  UINT32 Head = HashHead(Node, Byte);
  UINT16 First = E.Next[Head];
  E.Next[Head] = Child;
  E.Next[Child] = First;
  E.Previous[First] = Child;
  E.Previous[Child] = static_cast<UINT16>(Head);
  E.Parent[Child] = Node;
  E.ChildCount[Node]++;
}

// Puts Replacement in Old's place among its siblings and under its parent.
VOID TakePlace(Encoder &E, UINT16 Old, UINT16 Replacement) {
  UINT16 Before = E.Previous[Old];
  E.Previous[Replacement] = Before;
  E.Next[Before] = Replacement;
  UINT16 After = E.Next[Old];
  E.Next[Replacement] = After;
  E.Previous[After] = Replacement;
  E.Parent[Replacement] = E.Parent[Old];
}

// Splits the edge into Old at the match length: a new internal node takes Old's place with Old
// and the new leaf (the current position) as its children.
VOID SplitEdge(Encoder &E, UINT16 Old) {
  UINT16 Fork = E.FreeNode;
  E.FreeNode = E.Next[Fork];
  E.ChildCount[Fork] = 0;
  TakePlace(E, Old, Fork);
  E.Level[Fork] = static_cast<UINT8>(E.MatchLength);
  E.Position[Fork] = static_cast<UINT16>(E.Pos);
  AddChild(E, Fork, E.Text[E.MatchPosition + E.MatchLength], Old);
  AddChild(E, Fork, E.Text[E.Pos + E.MatchLength], static_cast<UINT16>(E.Pos));
}

// Inserts the string at the current position and finds its longest match (MatchLength,
// MatchPosition).
VOID InsertPosition(Encoder &E) {
  UINT16 Node;
  UINT16 Child;
  if (E.MatchLength >= 4) {
    // The current string shares MatchLength - 1 bytes with the one after the previous match.
    E.MatchLength--;
    Child = static_cast<UINT16>((E.MatchPosition + 1) | kWindowSize);
    while ((Node = E.Parent[Child]) == kNoNode) {
      Child = E.Next[Child];  // a replaced leaf points to its successor
    }
    while (E.Level[Node] >= E.MatchLength) {
      Child = Node;
      Node = E.Parent[Node];
    }
    UINT16 Up = Node;
    while ((E.Position[Up] & kDeferred) != 0) {
      E.Position[Up] = static_cast<UINT16>(E.Pos);
      Up = E.Parent[Up];
    }
    if (Up < kWindowSize) {
      E.Position[Up] = static_cast<UINT16>(E.Pos | kDeferred);
    }
  } else {
    Node = static_cast<UINT16>(E.Text[E.Pos] + kWindowSize);
    UINT8 Byte = E.Text[E.Pos + 1];
    Child = FindChild(E, Node, Byte);
    if (Child == kNoNode) {
      AddChild(E, Node, Byte, static_cast<UINT16>(E.Pos));
      E.MatchLength = 1;
      return;
    }
    E.MatchLength = 2;
  }
  for (;;) {
    UINT32 EdgeEnd;
    if (Child >= kWindowSize) {
      EdgeEnd = kMaxMatch;
      E.MatchPosition = Child;
    } else {
      EdgeEnd = E.Level[Child];
      E.MatchPosition = static_cast<UINT16>(E.Position[Child] & ~kDeferred);
    }
    if (E.MatchPosition >= E.Pos) {
      E.MatchPosition = static_cast<UINT16>(E.MatchPosition - kWindowSize);
    }
    CONST UINT8 *Here = &E.Text[E.Pos + E.MatchLength];
    CONST UINT8 *There = &E.Text[E.MatchPosition + E.MatchLength];
    while (E.MatchLength < EdgeEnd) {
      if (*Here != *There) {
        SplitEdge(E, Child);
        return;
      }
      E.MatchLength++;
      Here++;
      There++;
    }
    if (E.MatchLength >= kMaxMatch) {
      break;
    }
    E.Position[Child] = static_cast<UINT16>(E.Pos);
    Node = Child;
    Child = FindChild(E, Node, *Here);
    if (Child == kNoNode) {
      AddChild(E, Node, *Here, static_cast<UINT16>(E.Pos));
      return;
    }
    E.MatchLength++;
  }
  // A full match: the new leaf replaces the old one, which points on to it.
  TakePlace(E, Child, static_cast<UINT16>(E.Pos));
  E.Parent[Child] = kNoNode;
  E.Next[Child] = static_cast<UINT16>(E.Pos);
}

// A position value of the previous window turn is 8192 lower.
UINT16 CurrentTurn(CONST Encoder &E, UINT16 Value) {
  return static_cast<UINT16>(Value >= E.Pos ? Value - kWindowSize : Value);
}

// Removes the leaf named by the current position (the string 8192 positions back).
VOID DeletePosition(Encoder &E) {
  UINT16 Leaf = static_cast<UINT16>(E.Pos);
  if (E.Parent[Leaf] == kNoNode) {
    return;
  }
  UINT16 Before = E.Previous[Leaf];
  UINT16 After = E.Next[Leaf];
  E.Next[Before] = After;
  E.Previous[After] = Before;
  UINT16 Node = E.Parent[Leaf];
  E.Parent[Leaf] = kNoNode;
  if (Node >= kWindowSize) {
    return;  // a root
  }
  if (--E.ChildCount[Node] > 1) {
    return;
  }
  // Node has one child left and goes; its position is carried up first.
  UINT16 Text = CurrentTurn(E, static_cast<UINT16>(E.Position[Node] & ~kDeferred));
  UINT16 Latest = Text;
  UINT16 Up = E.Parent[Node];
  UINT16 Value;
  while (((Value = E.Position[Up]) & kDeferred) != 0) {
    Value = CurrentTurn(E, static_cast<UINT16>(Value & ~kDeferred));
    if (Value > Latest) {
      Latest = Value;
    }
    E.Position[Up] = static_cast<UINT16>(Latest | kWindowSize);
    Up = E.Parent[Up];
  }
  if (Up < kWindowSize) {
    Value = CurrentTurn(E, Value);
    if (Value > Latest) {
      Latest = Value;
    }
    E.Position[Up] = static_cast<UINT16>(Latest | kWindowSize | kDeferred);
  }
  UINT16 Remaining = FindChild(E, Node, E.Text[Text + E.Level[Node]]);
  Before = E.Previous[Remaining];
  After = E.Next[Remaining];
  E.Next[Before] = After;
  E.Previous[After] = Before;
  TakePlace(E, Node, Remaining);
  E.Parent[Node] = kNoNode;
  E.Next[Node] = E.FreeNode;
  E.FreeNode = Node;
}

// ---- The encoder ----

UINT32 ReadSource(Encoder &E, UINT8 *Into, UINT32 Count) {
  UINT64 Left = E.SourceSize - E.SourceUsed;
  UINT32 Taken = Left < Count ? static_cast<UINT32>(Left) : Count;
  if (Taken != 0) {
    CopyMem(Into, E.Source + E.SourceUsed, Taken);
    E.SourceUsed += Taken;
  }
  return Taken;
}

// One position on: slides the window at its end, forgets the oldest string, inserts the new.
VOID Advance(Encoder &E) {
  E.Remainder--;
  if (++E.Pos == 2 * kWindowSize) {
    CopyMem(&E.Text[0], &E.Text[kWindowSize], kWindowSize + kMaxMatch);
    E.Remainder += static_cast<INT32>(ReadSource(E, &E.Text[kWindowSize + kMaxMatch], kWindowSize));
    E.Pos = kWindowSize;
  }
  DeletePosition(E);
  InsertPosition(E);
}

VOID CutMatchToRemainder(Encoder &E) {
  if (static_cast<INT32>(E.MatchLength) > E.Remainder) {
    E.MatchLength = static_cast<UINT32>(E.Remainder);
  }
}

EFI_STATUS AllocateWorkBuffers(Encoder &E) {
  E.Text = static_cast<UINT8 *>(AllocateZeroedPool(kTextSize));
  E.Level = static_cast<UINT8 *>(AllocateZeroedPool(kNodeRecords));
  E.ChildCount = static_cast<UINT8 *>(AllocateZeroedPool(kNodeRecords));
  E.Position = static_cast<UINT16 *>(AllocateZeroedPool(kNodeRecords * sizeof(UINT16)));
  E.Parent = static_cast<UINT16 *>(AllocateZeroedPool(kLinkRecords * sizeof(UINT16)));
  E.Previous = static_cast<UINT16 *>(AllocateZeroedPool(kLinkRecords * sizeof(UINT16)));
  E.Next = static_cast<UINT16 *>(AllocateZeroedPool(kNextRecords * sizeof(UINT16)));
  for (E.TokenBufferSize = kTokenBufferSize; E.TokenBufferSize >= kTokenBufferLeast;
       E.TokenBufferSize = (E.TokenBufferSize / 10) * 9) {
    E.Tokens = static_cast<UINT8 *>(AllocatePoolBuffer(E.TokenBufferSize));
    if (E.Tokens != NULL) {
      break;
    }
  }
  if (E.Text == NULL || E.Level == NULL || E.ChildCount == NULL || E.Position == NULL || E.Parent == NULL ||
      E.Previous == NULL || E.Next == NULL || E.Tokens == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

VOID FreeWorkBuffers(Encoder &E) {
  VOID *CONST Buffers[] = {E.Text, E.Level, E.ChildCount, E.Position, E.Parent, E.Previous, E.Next, E.Tokens};
  for (VOID *Buffer : Buffers) {
    if (Buffer != NULL) {
      FreePoolBuffer(Buffer);
    }
  }
}

VOID InitDictionary(Encoder &E) {
  for (UINT32 Root = kWindowSize; Root < kWindowSize + 256; Root++) {
    E.Level[Root] = 1;
    E.Position[Root] = kNoNode;
  }
  for (UINT32 Leaf = kWindowSize; Leaf < 2 * kWindowSize; Leaf++) {
    E.Parent[Leaf] = kNoNode;
  }
  E.FreeNode = 1;
  for (UINT32 Node = 1; Node < kWindowSize - 1; Node++) {
    E.Next[Node] = static_cast<UINT16>(Node + 1);
  }
  E.Next[kWindowSize - 1] = kNoNode;
  for (UINT32 Head = kHashBase; Head < kNextRecords; Head++) {
    E.Next[Head] = kNoNode;
  }
}

EFI_STATUS Encode(Encoder &E) {
  EFI_STATUS Status = AllocateWorkBuffers(E);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  InitDictionary(E);
  E.FlagMask = 1;  // the first token starts a flag byte
  E.PendingCount = 0;
  E.PendingBits = 0;

  E.Remainder = static_cast<INT32>(ReadSource(E, &E.Text[kWindowSize], kWindowSize + kMaxMatch));
  E.MatchLength = 0;
  E.Pos = kWindowSize;
  InsertPosition(E);
  CutMatchToRemainder(E);
  while (E.Remainder > 0) {
    UINT32 PreviousLength = E.MatchLength;
    UINT32 PreviousPosition = E.MatchPosition;
    Advance(E);
    CutMatchToRemainder(E);
    if (E.MatchLength > PreviousLength || PreviousLength < kThreshold) {
      BufferToken(E, E.Text[E.Pos - 1], 0);
    } else {
      BufferToken(E, PreviousLength + (256 - kThreshold), (E.Pos - PreviousPosition - 2) & (kWindowSize - 1));
      while (--PreviousLength > 0) {
        Advance(E);
      }
      CutMatchToRemainder(E);
    }
  }
  SendBlock(E);
  PutBits(E, 7, 0);
  return EFI_SUCCESS;
}

VOID StoreHeaderField(Encoder &E, UINT64 Offset, UINT32 Value) {
  for (UINT32 Index = 0; Index < 4; Index++) {
    StoreByte(E, Offset + Index, static_cast<UINT8>(Value >> (8 * Index)));
  }
}

}  // namespace

EFI_STATUS EFIAPI UefiCompress(VOID *Source, UINT64 SourceSize, VOID *Destination, UINT64 *DestinationSize) {
  if (SourceSize > MAX_UINT32) {
    return EFI_INVALID_PARAMETER;  // the header could not say how large the input is
  }
  Encoder *E = static_cast<Encoder *>(AllocateZeroedPool(sizeof(Encoder)));
  if (E == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  E->Source = static_cast<CONST UINT8 *>(Source);
  E->SourceSize = SourceSize;
  E->Destination = static_cast<UINT8 *>(Destination);
  E->Capacity = *DestinationSize;
  StoreHeaderField(*E, 0, 0);
  StoreHeaderField(*E, 4, 0);
  EFI_STATUS Status = Encode(*E);
  FreeWorkBuffers(*E);
  if (EFI_ERROR(Status)) {
    FreePoolBuffer(E);
    return EFI_OUT_OF_RESOURCES;
  }
  StoreByte(*E, 8 + E->Produced, 0);
  E->Produced++;
  UINT64 Produced = E->Produced;
  UINT64 SourceUsed = E->SourceUsed;
  if (Produced > MAX_UINT32) {
    FreePoolBuffer(E);
    return EFI_INVALID_PARAMETER;  // the header could not say how large the result is
  }
  StoreHeaderField(*E, 0, static_cast<UINT32>(Produced));
  StoreHeaderField(*E, 4, static_cast<UINT32>(SourceUsed));
  FreePoolBuffer(E);
  UINT64 Given = *DestinationSize;
  *DestinationSize = Produced + 8;
  return *DestinationSize > Given ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
}
