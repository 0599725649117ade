// The Generic resource category: instances kept in the category's two
// instance directories (global and local VM) as arrays of two elements
// {defined by defineresource, instance}, type-checked and made read-only,
// loaded from resource files when missing, reported and enumerated together
// with the files that could supply more.  The procedures find their category
// through the current dictionary, which the resource operators set to the
// category's implementation dictionary.

#include <cstring>
#include <string>
#include <vector>

#include "PFS.h"
#include "PS2Interpreter.h"
#include "PS2OperandHelpers.h"
#include "PS2Prelude.h"
#include "PS2Private.h"
#include "PS2Resource.h"
#include "RefText.h"
#include "ZMDeclare.h"

namespace PS2Resource {

using namespace PS2Prelude;

namespace {

using PS2OperandHelpers::Chars;
using PS2OperandHelpers::Text;

// Reads from whatever dictionary is current, so it must run while the implementation dictionary is
// on top of the dictionary stack; GenericResourceForAll therefore calls it before its PI::End.
PS2Object CategoryOf(PS2Root root) { return PI::DictGetText(root->currentDict, Text("Category")); }

// The category's instance directory in systemResourceDict or
// localResourceDict; nil when absent or not a dictionary.
PS2Object Directory(PS2Object directories, PS2Object category) {
  PS2Object d = PI::DictGetNoError(directories, category);
  return TypeOf(d) == dictType ? d : PS2Object{};
}

// Answers the two-element entry, not the instance, or nil when the key is unknown. Outside global
// mode the local directory is asked first, so a local instance hides a global one of the same key;
// in global mode a key defined only locally is not found.
PS2Object LookupResourceArray(PS2Root root, PS2Object category, PS2Object key) {
  PS2Object entry{};
  if (CurrentVMMode(root) != vmGlobal) {
    PS2Object local = Directory(root->localResourceDict, category);
    if (!IsNil(local)) entry = PI::DictGetNoError(local, key);
  }
  if (IsNil(entry)) {
    PS2Object global = Directory(root->systemResourceDict, category);
    // Reached only when no local entry answered. A category without a global directory goes to
    // Kvetch instead of counting as a missing instance.
    if (IsNil(global)) Kvetch("LookupResourceArray", category, key);
    entry = PI::DictGetNoError(global, key);
  }
  if (IsNil(entry)) return entry;
  if (TypeOf(entry) != arrayType) PI::TypeCheck();
  // Full access is required because GenericFindResource later writes element 0 of the entry it
  // gets from here.
  if (Access(entry) != unlimited) PI::AccessCheck();
  return entry;
}

// The instance directories take new entries only while writable (an
// implicit category's are read-only).
void CheckWritable(PS2Object dict) {
  if (PI::DictAccess(dict) != unlimited) PI::AccessCheck();
}

// Checks type and VM, picks the directory by the current VM mode, and answers the instance with
// its access reduced, which is the object defineresource hands back.
PS2Object AddNewInstance(PS2Root root, PS2Object key, PS2Object instance, bool definedByDefineresource) {
  PS2Object category = CategoryOf(root);
  PS2Object type = PI::DictGetTextNoError(root->currentDict, Text("InstanceType"));
  if (TypeOf(type) != nameType) PI::TypeCheck();
  // An InstanceType name of length zero turns the type check off, so any object is accepted.
  if (PI::NameLength(type) != 0) {
    // Packed arrays carry the arrayType tag too, so they are told apart here and compared under
    // the packed array type's own name.
    CARD code = TypeOf(instance) == arrayType && IsPacked(instance) ? packedArrayType : TypeOf(instance);
    if (!PI::Eq(PI::NameFromType(root, code), type)) PI::TypeCheck();
  }
  PS2Object global = Directory(root->systemResourceDict, category);
  PS2Object local = Directory(root->localResourceDict, category);
  PS2Object target{};
  if (CurrentVMMode(root) == vmGlobal) {
    // A global directory must not refer to an object in local VM, which a restore could take away
    // while the directory still names it.
    if (VMClass(instance) == vmLocal) PI::AccessCheck();
    if (!IsNil(global)) CheckWritable(global);
    if (!IsNil(local)) {
      // Both directories are checked before the local entry goes, so a read-only one leaves it in
      // place. The removal is needed because lookups in local mode try the local directory first
      // and would keep finding the old instance instead of the new global one.
      CheckWritable(local);
      PI::DictRemove(root, local, key);
    }
    target = global;
  } else {
    target = local;
    // The first local definition in a category creates its local directory. That happens only if
    // the category has a global directory; otherwise target stays nil and ends in the Kvetch
    // below.
    if (IsNil(local) && !IsNil(global)) {
      target = PI::DictCreate(root, 17);
      PI::DictPut(root, root->localResourceDict, category, target);
    }
  }
  if (IsNil(target)) Kvetch("AddNewInstance", category, key);
  CheckWritable(target);
  // The result is assigned back to instance so that the stored element and the returned object are
  // both the read-only one. Types not listed, such as integers, are stored as they are.
  switch (TypeOf(instance)) {
    case arrayType: instance = PI::ArraySetAccess(instance, readOnly); break;
    case stringType: instance = PI::StringSetAccess(instance, readOnly); break;
    case dictType: instance = PI::DictSetAccess(root, instance, readOnly); break;
    case fileType: instance = PI::FileSetAccess(instance, readOnly); break;
    default: break;
  }
  PS2Object entry = PI::ArrayCreate(root, 2);
  PI::ArrayPut(root, entry, 0, PI::ObjectFromBool(definedByDefineresource));
  PI::ArrayPut(root, entry, 1, instance);
  PI::DictPut(root, target, key, entry);
  return instance;
}

// The file that would supply key: through the category's ResourceFileName
// procedure when it has one, else the key itself names it.  nil: none.
PS2Object GetResourceFile(PS2Root root, PS2Object impl, PS2Object key) {
  PS2Object name{};
  PS2Object proc = PI::DictGetTextNoError(impl, Text("ResourceFileName"));
  if (!IsNil(proc)) {
    PS2Object s = PI::StringCreate(root, 256);
    // The procedure runs with its own category dictionary current, and finds the key and a
    // 256-character string to build the name in on the operand stack. proc above only shows that a
    // procedure exists; the one executed is loaded by name, and impl, just begun, is searched
    // first.
    PI::Begin(root, impl);
    PI::Push(root, key);
    PI::Push(root, s);
    PI::Execute(root, PI::Load(root, PI::NameFromChars(root, "ResourceFileName", 16)), false);
    name = PI::PopString(root);
    if (Access(name) < readOnly) PI::AccessCheck();
    PI::End(root);
  } else {
    name = FileNameOfKey(root, key);
    if (IsNil(name)) return name;
  }
  return OpenResourceFile(root, name);
}

void GenericDefineResource(PS2Root root) {
  PS2Object instance = PI::Pop(root);
  // The instance lies on top of the key, hence the order of the pops; the instance alone is pushed
  // back.
  PS2Object key = PI::Pop(root);
  PI::Push(root, AddNewInstance(root, key, instance, true));
}

void GenericUndefineResource(PS2Root root) {
  PS2Object key = PI::Pop(root);
  PS2Object category = CategoryOf(root);
  PS2Object global = Directory(root->systemResourceDict, category);
  if (IsNil(global)) Kvetch("UndefineResource", category, key);
  PS2Object local = Directory(root->localResourceDict, category);
  // All access checks come before the first removal, so a refused call changes neither directory.
  // In local mode only the local entry is removed, and a global instance of the same key becomes
  // visible again.
  if (CurrentVMMode(root) == vmGlobal) CheckWritable(global);
  if (!IsNil(local)) CheckWritable(local);
  if (CurrentVMMode(root) == vmGlobal) PI::DictRemove(root, global, key);
  if (!IsNil(local)) PI::DictRemove(root, local, key);
}

void GenericFindResource(PS2Root root) {
  PS2Object key = PI::Pop(root);
  PS2Object category = CategoryOf(root);
  PS2Object entry = LookupResourceArray(root, category, key);
  if (IsNil(entry)) {
    PS2Object file = GetResourceFile(root, root->currentDict, key);
    if (IsNil(file)) PS2InternalErrors::CommonError(undefinedresource);
    // Resource files always run in global mode.
    InMode(root, true, [&] { PI::Execute(root, PI::CvX(file), false); });
    PI::CloseFile(file);
    // The file is expected to define the key itself while it runs. A file that ran without doing
    // so counts as an undefined resource.
    entry = LookupResourceArray(root, category, key);
    if (IsNil(entry)) PS2InternalErrors::CommonError(undefinedresource);
    // The file's own definition marked the entry true, as any call of GenericDefineResource does.
    // Setting it to false makes the status 1 instead of 0 and moves the key to the second pass of
    // GenericResourceForAll.
    PI::ArrayPut(root, entry, 0, falseObject);
  }
  PI::Push(root, PI::ArrayGet(entry, 1));
}

void GenericResourceStatus(PS2Root root) {
  PS2Object category = CategoryOf(root);
  PS2Object key = PI::Pop(root);
  PS2Object entry = LookupResourceArray(root, category, key);
  if (!IsNil(entry)) {
    PS2Object defined = PI::ArrayGet(entry, 0);
    if (TypeOf(defined) != booleanType) PI::TypeCheck();
    // Status 0 means defined explicitly, 1 loaded from a file by GenericFindResource. The size
    // that follows depends on the order of the type codes: 0 up to fontType, -1 for those above.
    PI::PushInt(root, BoolValue(defined) ? 0 : 1);
    PI::PushInt(root, TypeOf(PI::ArrayGet(entry, 1)) <= fontType ? 0 : -1);
    PI::PushBool(root, true);
    return;
  }
  PS2Object file = GetResourceFile(root, root->currentDict, key);
  if (IsNil(file)) {
    PI::PushBool(root, false);
    return;
  }
  // The file was opened only to learn that it exists and is not run. The answer is status 2 with
  // size -1, and the key stays undefined.
  PI::CloseFile(file);
  PI::PushInt(root, 2);
  PI::PushInt(root, -1);
  PI::PushBool(root, true);
}

// The text a key is enumerated under.
std::string KeyText(PS2Root root, PS2Object key) {
  // An integer key 42 is listed as the text 42; keys that are neither integers, names nor strings
  // all share the one placeholder text.
  switch (TypeOf(key)) {
    case integerType: return Chars(PI::StringFromInt(root, PI::StringCreate(root, 20), IntValue(key), 10));
    case nameType: return Chars(PI::NameRecord(key)->text);
    case stringType: return Chars(key);
    default: return "--nostringval--";
  }
}

std::string FullPattern(PS2Root root, PS2Object pattern) {
  std::string full;
  // A PostScript error from the name check is swallowed and leaves full empty, which is then
  // returned unchanged; anything else raised passes on.
  ZM::Catch([&] { full = Chars(PI::CheckFileName(root, pattern, false)); },
            [&](const ZM::Raised &r) { return r.Is(PS2Types::Error) ? ZM::UnwindWith(1) : ZM::Reject(); });
  if (full.compare(0, 4, "%os%") == 0) full = full.substr(4);
  if (!full.empty() && full[0] != '/') {
    ROPE w = PFS::RopeFromPath(PFS::GetWDir());
    std::string wdir;
    for (INT i = 0, n = Rope::Size(w); i < n; i++) wdir += Rope::Fetch(w, i);
    if (wdir.empty() || wdir.back() != '/') wdir += '/';
    full = wdir + full;
  }
  return full;
}

// Runs proc for every text under the looping executor (an exit ends it):
// each is written into the start of scratch and that part pushed.  False
// when an exit ended it.
bool HandOut(PS2Root root, const std::vector<std::string> &texts, PS2Object proc, PS2Object scratch,
             Rope::ProcRef<bool(const std::string &text)> skip) {
  // next is advanced before the procedure runs, and done is set only after the last text, so
  // leaving the loop early keeps it false.
  size_t next = 0;
  bool done = false;
  PS2Private::ExecuteProtect(
      root,
      [&] {
        while (next < texts.size()) {
          const std::string &t = texts[next++];
          // Asked just before each text is handed out, so the test sees resources the procedure
          // has defined in the meantime.
          if (skip(t)) continue;
          if (t.size() > Length(scratch)) PI::RangeCheck();
          // The part shares its characters with scratch, so the next text overwrites it; a
          // procedure that wants to keep a name must copy it.
          PS2Object part = PI::StringGetInterval(scratch, 0, static_cast<INT>(t.size()));
          for (size_t i = 0; i < t.size(); i++) PI::StringPut(root, part, static_cast<CARD>(i), static_cast<uint8_t>(t[i]));
          PI::Push(root, part);
          PS2Private::InnerExecute(root, proc, false);
        }
        done = true;
      },
      true);
  return done;
}

void GenericResourceForAll(PS2Root root) {
  PS2Object scratch = PI::PopString(root);
  if (Access(scratch) != unlimited) PI::AccessCheck();
  PS2Object proc = PI::PopProc(root);
  PS2Object tmpl = PI::PopString(root);
  if (Access(tmpl) < readOnly) PI::AccessCheck();
  PS2Object impl = root->currentDict;
  PS2Object category = CategoryOf(root);
  PS2Object global = Directory(root->systemResourceDict, category);
  PS2Object local = Directory(root->localResourceDict, category);
  // Takes the implementation dictionary off so that the procedure runs with the caller's
  // dictionaries; the PI::Begin at the end puts it back.
  PI::End(root);
  if (IsNil(global)) Kvetch("ResourceForAll", category, tmpl);
  bool globalMode = CurrentVMMode(root) == vmGlobal;
  std::string pattern = Chars(tmpl);
  // The keys are taken first, those defined by defineresource before those
  // loaded from files, and then handed to the procedure.
  std::vector<std::string> texts;
  for (int pass = 0; pass < 2; pass++) {
    auto visit = [&](PS2Object dict, bool skipLocalKeys) {
      PI::DictForAll(dict, [&](PS2Object key, PS2Object entry) {
        // A key present in both directories was already considered through the local one, so it is
        // not listed twice.
        if (skipLocalKeys && !IsNil(PI::DictGetNoError(local, key))) return;
        if (TypeOf(entry) != arrayType) PI::TypeCheck();
        if (Access(entry) < readOnly) PI::AccessCheck();
        PS2Object defined = PI::ArrayGet(entry, 0);
        if (TypeOf(defined) != booleanType) PI::TypeCheck();
        if (BoolValue(defined) != (pass == 0)) return;
        std::string t = KeyText(root, key);
        if (t.size() > Length(scratch)) PI::RangeCheck();
        if (PI::MatchChars(pattern.data(), pattern.size(), t.data(), t.size())) texts.push_back(t);
      });
    };
    if (!globalMode && !IsNil(local)) visit(local, false);
    visit(global, !globalMode && !IsNil(local));
  }
  auto none = [](const std::string &) { return false; };
  bool whole = HandOut(root, texts, proc, scratch, none);
  PS2Object fileNameProc = PI::DictGetTextNoError(impl, Text("ResourceFileName"));
  // An exit from the procedure ends the whole enumeration, so the files are then not looked at.
  if (whole && !IsNil(fileNameProc)) {
    PS2Object s = PI::StringCreate(root, 256);
    PI::Begin(root, impl);
    // The template takes the place of the key, which turns the procedure's file name into a file
    // name pattern.
    PI::Push(root, tmpl);
    PI::Push(root, s);
    PI::Execute(root, PI::Load(root, PI::NameFromChars(root, "ResourceFileName", 16)), false);
    PS2Object filePattern = PI::PopString(root);
    if (Access(filePattern) < readOnly) PI::AccessCheck();
    PI::End(root);
    // The names enumerated are full: a relative pattern is matched as the
    // name it is enumerated under (in the first read directory while a job
    // runs, else in the working directory).
    std::string fp = FullPattern(root, filePattern);
    std::vector<std::string> files;
    PI::EnumerateFileNames(root, filePattern, [&](PATH path) {
      ROPE r = PFS::RopeFromPath(path);
      std::string full;
      for (INT i = 0, n = Rope::Size(r); i < n; i++) full += Rope::Fetch(r, i);
      if (!PI::MatchChars(fp.data(), fp.size(), full.data(), full.size())) return;
      // Only the last component serves as the key: /res/Font/Foo is handed out as Foo.
      size_t slash = full.rfind('/');
      files.push_back(slash == std::string::npos ? full : full.substr(slash + 1));
    });
    HandOut(root, files, proc, scratch, [&](const std::string &t) {
      // Drops files whose key is already defined in either directory, since those were candidates
      // of the first enumeration.
      PS2Object key = PI::NameFromChars(root, t.data(), static_cast<CARD>(t.size()));
      return (!IsNil(local) && !IsNil(PI::DictGetNoError(local, key))) ||
             !IsNil(PI::DictGetNoError(global, key));
    });
  }
  PI::Begin(root, impl);
}

}  // namespace

PS2Object GenericDict(PS2Root root) {
  PS2Object d{};
  // Built in global mode whatever mode the caller is in, so the dictionary does not live in local
  // VM.
  InMode(root, true, [&] {
    d = PI::DictCreate(root, 10);
    struct Row {
      const char *key, *name;
      PS2Types::OperatorProc proc;
    };
    const Row rows[] = {
        {"DefineResource", "GenericDefineResource", ZM::ProcOf<&GenericDefineResource>()},
        {"UndefineResource", "GenericUndefineResource", ZM::ProcOf<&GenericUndefineResource>()},
        {"FindResource", "GenericFindResource", ZM::ProcOf<&GenericFindResource>()},
        {"ResourceStatus", "GenericResourceStatus", ZM::ProcOf<&GenericResourceStatus>()},
        {"ResourceForAll", "GenericResourceForAll", ZM::ProcOf<&GenericResourceForAll>()},
    };
    for (const Row &r : rows) PI::DictPutText(root, d, Text(r.key), PI::MakeOperator(Text(r.name), r.proc));
    // The name is made literal so that it is held as data to compare against, not executed.
    PI::DictPutText(root, d, Text("InstanceType"), PI::CvLit(PI::NameFromChars(root, "", 0)));
  });
  return d;
}

}  // namespace PS2Resource

extern "C" void ZM_install_PS2GenericResourceImpl() { ZM::DeclareProgram("PS2GenericResourceImpl", {"PS2Resource"}); }
// Nothing to do at start-up; the operators are made when GenericDict is called.
extern "C" void ZM_run_PS2GenericResourceImpl() {}
