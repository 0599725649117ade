// Byte sources over streams: never shared, kept open until finalized.

#include <cstdio>
#include <string>

#include "RopeFile.h"
#include "ZMDeclare.h"

namespace RopeFile {

namespace {

struct StreamData {
  IO::STREAM stream;  // NIL once closed
  ROPE name, info;
  static constexpr const char *kTypeString = "RopeFile.StreamData";
};

StreamData *DataOf(ByteSequenceObject obj) { return static_cast<StreamData *>(obj->data); }

// Since no two stream sources compare equal, FromByteSequenceObject never answers an existing rope
// for one.
BOOL Equal(ByteSequenceObject, ByteSequenceObject) { return false; }

// Answers 2 when the stream was already closed, 1 when it is left open because the call is not
// final, and 0 when this call closes it.
INT DeactivateStream(ByteSequenceObject obj, BOOL final) {
  ZM::MonitorGuard g(obj->lock);
  StreamData *d = DataOf(obj);
  if (d->stream == nullptr) return 2;
  if (!final) return 1;
  IO::Close(d->stream);
  d->stream = nullptr;
  return 0;
}

Description Describe(ByteSequenceObject obj) {
  StreamData *d = DataOf(obj);
  return {d->name, d->info, d->stream != nullptr};
}

INT MoveStream(ByteSequenceObject obj, Rope::UnsafeBlock block, INT start) {
  // Positioning and reading must stay together: another reader in between would move the stream's
  // index.
  ZM::MonitorGuard g(obj->lock);
  StreamData *d = DataOf(obj);
  // A closed stream yields no bytes, which ObtainBuffer and FlattenCopy turn into a BadMove error
  // when they asked for some.
  if (d->stream == nullptr) return 0;
  IO::SetIndex(d->stream, start);
  return IO::UnsafeGetBlock(d->stream, block);
}

// The text between double quotes, with quotes, backslashes and unprintable
// characters escaped.
ROPE Quoted(const char *bytes, INT n) {
  std::string s = "\"";
  for (INT i = 0; i < n; i++) {
    // Unsigned, so that bytes above 127 print as three octal digits: 200 becomes \310. A zero byte
    // becomes \000 and does not end the C string early.
    unsigned char c = (unsigned char)bytes[i];
    if (c == '"' || c == '\\') {
      s += '\\';
      s += (char)c;
    } else if (c < 32 || c > 126) {
      char b[8];
      std::snprintf(b, sizeof b, "\\%03o", c);
      s += b;
    } else {
      s += (char)c;
    }
  }
  s += '"';
  return Rope::FromCString(s.c_str());
}

}  // namespace

ByteSequenceObject ByteSequenceObjectFromStream(IO::STREAM stream) {
  INT length = IO::GetLength(stream);
  // The first bytes, 30 at most, serve as the name. Reading them moves the stream's index, which
  // does no harm because MoveStream sets it before each read.
  char head[30];
  IO::SetIndex(stream, 0);
  INT n = IO::UnsafeGetBlock(stream, Rope::UnsafeBlock{head, 0, length < 30 ? length : 30});
  auto *d = ZM::New<StreamData>();
  d->stream = stream;
  d->name = Rope::Cat(Rope::FromCString("<anon: "), Quoted(head, n > 0 ? n : 0),
                      Rope::FromCString(">"));
  d->info = Rope::FromCString("??");
  return CreateByteSequenceObject(length, d, ZM::ProcOf<&Equal>(), ZM::ProcOf<&DeactivateStream>(),
                                  ZM::ProcOf<&Describe>(), ZM::ProcOf<&MoveStream>());
}

}  // namespace RopeFile

void ZM_install_RopeFileStreamImpl() { ZM::DeclareProgram("RopeFileStreamImpl", {"RopeFile"}); }
void ZM_run_RopeFileStreamImpl() {}
