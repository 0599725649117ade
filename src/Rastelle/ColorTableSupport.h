// Colour tables (interface ColorTableSupport, module ColorTableSupportImpl):
// the four tone reproduction curves and the black-generation and
// undercolour-removal curves of a table set, a directory of text files
// under the reader's root:
//
//     <root>/<set>/INFO        free text; its time stamp is the set's version
//     <root>/<set>/SYSTEMTRC   256 rows of 4 numbers (tables 0..3)
//     <root>/<set>/UCR-BG      optional, 256 rows of 2 numbers (tables 5, 4)
//     <root>/<set>/EMU         256 rows of 4 numbers, composed under SYSTEMTRC
//     <root>/<user>/USERTRC    256 rows of 4 numbers, composed under both
//
// Values are on a 0..255 scale; "--" starts a comment.  A reader caches the
// set it loaded and reads no file again while the set's name, the user
// set's name and both INFO time stamps stay the same:
//
//     ColorTableSupport::Reader r = ColorTableSupport::NewReader();
//     r->tableName = R("Glossy");
//     ColorTableSupport::ReadColorTables(r);   // else "SystemDefault"
//     if (r->tables == nullptr) ... r->message, r->messageFile ...
//
// A set name is one file name: a name holding "/" or equal to "." or ".."
// is refused like a set that cannot be opened.
#pragma once

#include "IO.h"
#include "ImagerDeviceColor.h"
#include "Morva.h"
#include "Rope.h"

namespace ColorTableSupport {

using LookupTable = ImagerDeviceColor::LookupTable;

// Six tables in the order of the device colour control's slots: the four
// separations, black generation, undercolour removal.
struct LookupTableArrayRep {
  LookupTable table[6];
  static constexpr const char *kTypeString = "ColorTableSupport.LookupTableArrayRep";
};
using LookupTableArray = LookupTableArrayRep *;

// A file's version: its time in seconds and the refinement word.
struct TimeStamp {
  INT seconds;
  INT micro;
  bool operator==(const TimeStamp &o) const { return seconds == o.seconds && micro == o.micro; }
};
constexpr TimeStamp kNullTimeStamp{2147483647, 0};

struct ReaderRep {
  ROPE directory = nullptr;  // NIL or empty: "/var/db/colortables"
  BOOL complement = false;
  ROPE info = nullptr;
  LookupTableArray tables = nullptr;
  LookupTableArray unsplitTables = nullptr;
  LookupTableArray postTables = nullptr;
  TimeStamp infoDate = kNullTimeStamp;
  ROPE tableName = nullptr;
  ROPE userTRCName = nullptr;
  TimeStamp userTRCDate = kNullTimeStamp;
  INT loadCount = 0;
  INT status = 0;  // 0 nothing to report, 1 warning, 2 a table file was invalid
  ROPE message = nullptr;
  ROPE messageFile = nullptr;
  static constexpr const char *kTypeString = "ColorTableSupport.ReaderRep";
};
using Reader = ReaderRep *;

Reader NewReader();
// Loads set name (with the user curves of set user, when not empty) into
// the reader unless it holds them already.
void TryColorTable(Reader reader, ROPE name, ROPE user);
// The reader's tableName, else "SystemDefault".
void ReadColorTables(Reader reader);
// Splits jumps at the ends of curves 0..3 off into postTables.
void MakePostTables(Reader reader);
void ShowPostTables(Reader reader, IO::STREAM out);

// The identity ramps (entry j = j / 255) and deep copies.
LookupTableArray NewLookupTableArray();
LookupTableArray CopyLookupTableArray(LookupTableArray a);

}  // namespace ColorTableSupport

extern "C" void ZM_install_ColorTableSupportImpl();
extern "C" void ZM_run_ColorTableSupportImpl();
