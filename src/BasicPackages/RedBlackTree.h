// An ordered table of client data in a top-down red-black tree.  The client
// supplies the order (Compare of a key with a datum) and the key of a datum
// (used by CheckTable).  Each table is a monitor: every operation holds it,
// also while it calls the client's procedures, which therefore must not
// call back into the same table.
#pragma once

#include "Morva.h"
#include "Rope.h"
#include "BootSupport.h"

namespace RedBlackTree {

using Rope::Comparison;
using Key = REF;
using UserData = REF;

enum : INT { kBlack = 0, kRed = 1 };

struct NodeRec {
  NodeRec *left, *right;
  INT color;
  UserData data;
  static constexpr const char *kTypeString = "RedBlackTree.NodeRec";
};
using Node = NodeRec *;

// The order of key relative to data's key.
using Compare = Comparison (*)(Key key, UserData data);
using GetKey = Key (*)(UserData data);
// TRUE stops the enumeration.
using EachNode = Rope::ProcRef<BOOL(UserData data)>;

struct Rep;
struct TableRec {
  ZM::MonitorLock lock;
  Node header;  // left link NIL, right link the root (z when empty)
  Rep *rep;
  static constexpr const char *kTypeString = "RedBlackTree.TableRec";
};
using Table = TableRec *;

// The table's header is missing or damaged, or CheckTable found a fault.
inline ZM::Error BadTable{"RedBlackTree.BadTable"};
inline ZM::Error DuplicateKey{"RedBlackTree.DuplicateKey"};

struct Lookup3Result {
  UserData leftData, data, rightData;
};

Table Create(GetKey getKey, Compare compare);
// Empties the table; it stays usable.
void DestroyTable(Table table);
INT Size(Table table);
void Insert(Table table, UserData data, Key key);
// Inserts a node of the client's (its links and colour are overwritten).
void InsertNode(Table table, Node node, Key key);
// Removes and returns the node whose datum equals key, or NIL.
Node Delete(Table table, Key key);
Node LookupNode(Table table, Key key);
UserData Lookup(Table table, Key key);
UserData LookupNextLarger(Table table, Key key);
UserData LookupNextSmaller(Table table, Key key);
UserData LookupSmallest(Table table);
UserData LookupLargest(Table table);
Lookup3Result Lookup3(Table table, Key key);
void EnumerateIncreasing(Table table, EachNode proc);
void EnumerateDecreasing(Table table, EachNode proc);
// Verifies order, colours and black heights; BadTable on a fault.
void CheckTable(Table table);

}  // namespace RedBlackTree

void ZM_install_RedBlackTreeImpl();
void ZM_run_RedBlackTreeImpl();
