// Resource categories: the category directory (the category "Category"),
// the instance directories of every category in global and local VM, the
// built-in categories of a new instance, category files, implicitresource
// and the report made when something is missing.

#include "PS2Resource.h"

#include <cstring>

#include "IO.h"
#include "PS2Interpreter.h"
#include "PS2OperandHelpers.h"
#include "PS2Plus.h"
#include "PS2Prelude.h"
#include "PS2Private.h"
#include "ProcessProps.h"
#include "RefText.h"
#include "SystemSwitch.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace PS2Resource {

using namespace PS2Prelude;

namespace {

using PS2OperandHelpers::Text;
PS2Object Name(PS2Root root, const char *s) {
  return PI::NameFromChars(root, s, static_cast<CARD>(std::strlen(s)));
}

// One copy serves the whole process. The atoms are set by Start, and initFontResource stays null
// until SetInitFontResourceProc is called, in which case InitFontResource falls back to
// DefaultFontResource.
struct State {
  Atom::ATOM group, debugUndef;
  ZM::Proc<PS2Object(PS2Root root)> initFontResource;
};
State st;

void Start() {
  st.group = Atom::MakeAtom(Rope::FromCString("PS2"));
  st.debugUndef = Atom::MakeAtom(Rope::FromCString("debugResourceUndef"));
  SystemSwitch::Define(st.group, st.debugUndef, ZM::New<BOOL>(),
                       Rope::FromCString("adds debug output for undefined in resource ops"));
}
// Start runs on the first Ensure, not at static construction, so each function that reads st calls
// Ensure beforehand. A new reader of st must do the same, or it may see null atoms.
ZM::LazyStart start{&Start};

bool DebugUndef() {
  start.Ensure();
  REF v = SystemSwitch::Find(st.group, st.debugUndef);
  // The cell is read on each call, so turning the switch on or off takes effect with the next
  // missing resource.
  return v != nullptr && *static_cast<const BOOL *>(v);
}

// The Instances dictionary of the category directory.
PS2Object Instances(PS2Root root) {
  // The entry is looked up and type-checked on each use. It is first filled by InitResources, so
  // an instance without a category directory has nothing to find here.
  PS2Object d = PI::DictGetText(root->categoryDict, Text("Instances"));
  if (TypeOf(d) != dictType) PI::TypeCheck();
  return d;
}
PS2Object ReadableInstances(PS2Root root) {
  PS2Object d = Instances(root);
  if (PI::DictAccess(d) < readOnly) PI::AccessCheck();
  return d;
}
// Needed before a change to the directory. Reading asks only for readOnly, so a directory made
// read-only still answers lookups while definitions and removals end in an access error.
PS2Object WritableInstances(PS2Root root) {
  PS2Object d = Instances(root);
  if (PI::DictAccess(d) != unlimited) PI::AccessCheck();
  return d;
}

// The category file of a key: undefinedresource for a key that names no
// file, nil when there is none.
PS2Object CategoryFile(PS2Root root, PS2Object key) {
  PS2Object name = FileNameOfKey(root, key);
  if (IsNil(name)) PS2InternalErrors::CommonError(undefinedresource);
  return OpenResourceFile(root, name);
}

// HowDefined of an implementation dictionary found in Instances.
bool HowDefined(PS2Object impl) {
  // True means the category was made by defineresource or built in, false that its dictionary came
  // from a category file. The flag decides between status 0 and 1 and the order of enumeration.
  PS2Object h = PI::DictGetTextNoError(impl, Text("HowDefined"));
  if (TypeOf(h) != booleanType) PI::TypeCheck();
  return BoolValue(h);
}

void CategoryDefineResource(PS2Root root) {
  PS2Object dict = PI::PopDict(root);
  if (PI::DictAccess(dict) != unlimited) PI::AccessCheck();
  PS2Object key = PI::Pop(root);
  // The 20 is the size of the two instance directories, not of the implementation dictionary,
  // which the caller supplies.
  PI::Push(root, AddNewCategory(root, key, dict, true, 20));
}

void CategoryUndefineResource(PS2Root root) {
  PS2Object key = PI::Pop(root);
  // The access check comes before the removals, so a refused call leaves all three directories as
  // they were. Taking the key out of Instances alone would leave the old instances behind in the
  // global and local directories.
  PS2Object instances = WritableInstances(root);
  PI::DictRemove(root, instances, key);
  PI::DictRemove(root, root->systemResourceDict, key);
  PI::DictRemove(root, root->localResourceDict, key);
}

void CategoryFindResource(PS2Root root) {
  PS2Object key = PI::Pop(root);
  PS2Object instances = ReadableInstances(root);
  PS2Object impl = PI::DictGetNoError(instances, key);
  if (IsNil(impl)) {
    PS2Object file = CategoryFile(root, key);
    if (IsNil(file)) Kvetch("FindResource", key, PS2Object{});
    // Category files run in global mode, as resource files do: the
    // dictionary they define goes into the global directory.
    InMode(root, true, [&] { PI::Execute(root, PI::CvX(file), false); });
    PI::CloseFile(file);
    // Running the file is no proof that it defined the key, so Instances is fetched and searched
    // again. A file that defines some other category ends in the same report as a missing file.
    impl = PI::DictGetNoError(ReadableInstances(root), key);
    if (IsNil(impl)) Kvetch("FindResource", key, PS2Object{});
    // Marked as loaded from a file, although defineresource made the
    // dictionary read-only.
    if (TypeOf(impl) != dictType) PI::TypeCheck();
    // From here on resourcestatus answers 1 for this key instead of the 0 that AddNewCategory's
    // true would give.
    PI::DictPutText(root, impl, Text("HowDefined"), falseObject);
  }
  if (TypeOf(impl) != dictType) PI::TypeCheck();
  if (PI::DictAccess(impl) < readOnly) PI::AccessCheck();
  PI::Push(root, impl);
}

void CategoryResourceStatus(PS2Root root) {
  PS2Object key = PI::Pop(root);
  PS2Object instances = ReadableInstances(root);
  PS2Object impl = PI::DictGetNoError(instances, key);
  if (!IsNil(impl)) {
    if (TypeOf(impl) != dictType) PI::TypeCheck();
    if (PI::DictAccess(impl) < readOnly) PI::AccessCheck();
    // Status 0 is a category defined in the program, 1 one loaded from a file, and 2 below one
    // that could be loaded. The size pushed next is -1, meaning unknown, in all three cases.
    PI::PushInt(root, HowDefined(impl) ? 0 : 1);
    PI::PushInt(root, -1);
    PI::PushBool(root, true);
    return;
  }
  PS2Object file = CategoryFile(root, key);
  if (!IsNil(file)) {
    // The file was opened only to learn that it exists. Nothing in it is run, so the category
    // remains undefined after this call.
    PI::CloseFile(file);
    PI::PushInt(root, 2);
    PI::PushInt(root, -1);
    PI::PushBool(root, true);
    return;
  }
  PI::PushBool(root, false);
}

void CategoryResourceForAll(PS2Root root) {
  PS2Object scratch = PI::PopString(root);
  // Full access is required because each name is copied into this string before the procedure sees
  // it. The template is only read, so readOnly is enough for it.
  if (Access(scratch) != unlimited) PI::AccessCheck();
  PS2Object proc = PI::PopProc(root);
  PS2Object tmpl = PI::PopString(root);
  if (Access(tmpl) < readOnly) PI::AccessCheck();
  PS2Object instances = ReadableInstances(root);
  // The names are taken first, those with HowDefined true before the
  // others, and then handed to the procedure.
  PS2Object keys[2] = {PI::ArrayCreate(root, PI::DictLength(instances)), PI::ArrayCreate(root, PI::DictLength(instances))};
  // Both arrays have room for the whole directory, since all categories may fall into one pass.
  // counts tells how many slots are really filled, as keys that do not match leave the rest
  // unused.
  CARD counts[2] = {0, 0};
  for (int pass = 0; pass < 2; pass++)
    PI::DictForAll(instances, [&](PS2Object key, PS2Object impl) {
      if (TypeOf(impl) != dictType) PI::TypeCheck();
      if (PI::DictAccess(impl) < readOnly) PI::AccessCheck();
      // Pass 0 keeps the entries with HowDefined true and pass 1 those with false. For a category
      // loaded from a file, pass 0 compares false with true and skips it, and pass 1 compares
      // false with false and keeps it.
      if (HowDefined(impl) != (pass == 0) || IsNil(key)) return;
      if (TypeOf(key) != nameType && TypeOf(key) != stringType) return;
      PS2Object text = TypeOf(key) == nameType ? PI::NameRecord(key)->text : key;
      if (!PI::Match(PI::RopeFromString(tmpl), PI::RopeFromString(text))) return;
      if (counts[pass] < Length(keys[pass])) PI::ArrayPut(root, keys[pass], counts[pass]++, text);
    });
  int pass = 0;
  CARD next = 0;
  PS2Private::ExecuteProtect(
      root,
      [&] {
        for (; pass < 2; pass++, next = 0)
          while (next < counts[pass]) {
            // next moves on before the procedure runs, and pass and next live outside the body, so
            // the position is never behind the name being handled. Because the names were
            // collected earlier, the procedure may define or remove categories without disturbing
            // this loop.
            PS2Object text = PI::ArrayGet(keys[pass], next++);
            // The same scratch string is filled again for each name, so a procedure that wants to
            // keep a name must copy it. A scratch string shorter than the name gives rangecheck.
            PI::Push(root, PI::StringCopy(root, scratch, text));
            PS2Private::InnerExecute(root, proc, false);
          }
      },
      true);
}

void ImplicitResource(PS2Root root) {
  PS2Object category = PI::Pop(root);
  if (TypeOf(root->systemResourceDict) != dictType) Kvetch("implicitresource", category, PS2Object{});
  // The local directory is optional here and is made read-only when present. The global one is
  // required, and its absence is reported as undefined.
  PS2Object local = PI::DictGetNoError(root->localResourceDict, category);
  if (TypeOf(local) == dictType) PI::DictSetAccess(root, local, readOnly);
  PS2Object global = PI::DictGetNoError(root->systemResourceDict, category);
  if (TypeOf(global) != dictType) Kvetch("implicitresource", category, PS2Object{});
  PI::DictSetAccess(root, global, readOnly);
}

void Initialize(PS2Root root) { PI::RegisterOperator(root, Text("implicitresource"), ZM::ProcOf<&ImplicitResource>()); }
void StartModule() {
  start.Ensure();
  // Registers Initialize for the instances created from now on, which is how each of them gets the
  // implicitresource operator.
  PI::NoteInitialization(ZM::ProcOf<&Initialize>());
}
ZM::LazyStart moduleStart{&StartModule};

PS2Object DefaultFontResource(PS2Root root) {
  PS2Object d{};
  InMode(root, true, [&] {
    d = GenericDict(root);
    PI::DictPutText(root, d, Text("InstanceType"), PI::CvLit(Name(root, "dicttype")));
  });
  return d;
}

}  // namespace

// Reporting never changes the outcome: with the switch off, or with a StdOut property that is no
// stream, the line is left out and undefined is raised all the same.
void Kvetch(const char *operation, PS2Object object, PS2Object second) {
  if (DebugUndef()) {
    REF v = ProcessProps::GetProp(Atom::MakeAtom(Rope::FromCString("StdOut")));
    if (ZM::IsType<IO::StreamRep>(v)) {
      IO::STREAM out = static_cast<IO::STREAM>(v);
      CARD limits = PS2Plus::MakeLimits(2, 0, 32);
      IO::PutF1(out, Rope::FromCString("Undef[%g, "), IO::rope(Rope::FromCString(operation)));
      PS2Plus::PutObj(out, object, limits);
      if (!IsNil(second)) {
        IO::PutRope(out, Rope::FromCString(", "));
        PS2Plus::PutObj(out, second, limits);
      }
      IO::PutRope(out, Rope::FromCString("]\n"));
    }
  }
  PI::Undefined();
}

void InMode(PS2Root root, bool global, Rope::ProcRef<void()> body) {
  bool was = CurrentVMMode(root) == vmGlobal;
  if (was == global) {
    body();
    return;
  }
  PI::SetGlobal(root, global);
  // Set up after the switch and before the body, so that an error raised in the body also puts the
  // old mode back.
  ZM::Cleanup back([&] { PI::SetGlobal(root, was); });
  body();
}

PS2Object AddNewCategory(PS2Root root, PS2Object key, PS2Object dict, bool howDefined, CARD size) {
  // Checked first, so a read-only directory refuses the category before the dictionary gets its
  // entries or becomes read-only.
  PS2Object instances = WritableInstances(root);
  PS2Object result{};
  InMode(root, true, [&] {
    PI::DictPutText(root, dict, Text("HowDefined"), PI::ObjectFromBool(howDefined));
    PI::DictPutText(root, dict, Text("Category"), key);
    // The object returned with the reduced access is the one stored and handed back, so
    // findresource gives out a read-only dictionary.
    result = PI::DictSetAccess(root, dict, readOnly);
    PI::DictPut(root, instances, key, result);
    PI::DictPut(root, root->systemResourceDict, key, PI::DictCreate(root, size));
  });
  // This directory holds local instances and must itself be in local VM, hence the second change
  // of mode.
  InMode(root, false, [&] { PI::DictPut(root, root->localResourceDict, key, PI::DictCreate(root, size)); });
  return result;
}

PS2Object FileNameOfKey(PS2Root root, PS2Object key) {
  if (TypeOf(key) == stringType) return key;
  if (TypeOf(key) == nameType) return PI::StringCreateFromString(root, PI::NameRecord(key)->text);
  return PS2Object{};
}

// Nil and an error mean different things to callers: nil lets them report the resource as missing,
// while an unreadable name string raises an access error at once.
PS2Object OpenResourceFile(PS2Root root, PS2Object name) {
  if (Access(name) < readOnly) PI::AccessCheck();
  // The special files (%stdin and the like) are no resource files: closing
  // one after its run would end the job's own input.
  if (Length(name) > 0 && PI::StringBytes(name)[0] == '%' &&
      !(Length(name) > 4 && std::memcmp(PI::StringBytes(name), "%os%", 4) == 0))
    return PS2Object{};
  PS2Object file{};
  ZM::Catch(
      [&] { file = PI::FileCreate(root, PI::CheckFileName(root, name, false), 0); },
      [&](const ZM::Raised &r) {
        const PS2ErrorCode *c = r.ArgsOf(PS2Types::Error);
        // Only undefinedfilename becomes nil. Other errors are rejected here and travel on to the
        // caller.
        return c != nullptr && *c == undefinedfilename ? ZM::UnwindWith(1) : ZM::Reject();
      });
  return file;
}

}  // namespace PS2Resource

namespace PS2Interpreter {

void InitResources(PS2Root root) {
  using namespace PS2Resource;
  // The directories come with the instance; an instance made without them
  // gets them here.
  if (TypeOf(root->systemResourceDict) != dictType) InMode(root, true, [&] { root->systemResourceDict = DictCreate(root, 50); });
  if (TypeOf(root->localResourceDict) != dictType) InMode(root, false, [&] { root->localResourceDict = DictCreate(root, 50); });
  // AddNewCategory reads categoryDict and fills both instance directories, so all three must be in
  // place before the first call to it below.
  InMode(root, true, [&] {
    PS2Object d = DictCreate(root, 8);
    struct Row {
      const char *key, *name;
      PS2Types::OperatorProc proc;
    };
    const Row rows[] = {
        {"DefineResource", "CategoryDefineResource", ZM::ProcOf<&CategoryDefineResource>()},
        {"UndefineResource", "CategoryUndefineResource", ZM::ProcOf<&CategoryUndefineResource>()},
        {"FindResource", "CategoryFindResource", ZM::ProcOf<&CategoryFindResource>()},
        {"ResourceStatus", "CategoryResourceStatus", ZM::ProcOf<&CategoryResourceStatus>()},
        {"ResourceForAll", "CategoryResourceForAll", ZM::ProcOf<&CategoryResourceForAll>()},
    };
    for (const Row &r : rows) DictPutText(root, d, Text(r.key), MakeOperator(Text(r.name), r.proc));
    DictPutText(root, d, Text("Category"), CvLit(Name(root, "Category")));
    DictPutText(root, d, Text("Instances"), DictCreate(root, 30));
    root->categoryDict = d;
  });
  AddNewCategory(root, CvLit(Name(root, "Generic")), GenericDict(root), true, 20);
  AddNewCategory(root, CvLit(Name(root, "Font")), InitFontResource(root), true, 2000);
}

PS2Object InitFontResource(PS2Root root) {
  PS2Resource::start.Ensure();
  if (PS2Resource::st.initFontResource) return PS2Resource::st.initFontResource(root);
  return PS2Resource::DefaultFontResource(root);
}

// InitResources asks for the font category once per instance, so a procedure set here affects only
// instances initialised afterwards.
void SetInitFontResourceProc(ZM::Proc<PS2Object(PS2Root root)> proc) {
  PS2Resource::start.Ensure();
  PS2Resource::st.initFontResource = proc;
}

}  // namespace PS2Interpreter

extern "C" void ZM_install_PS2ResourceImpl() { ZM::DeclareProgram("PS2ResourceImpl", {"PS2Interpreter", "PS2Resource"}); }
extern "C" void ZM_run_PS2ResourceImpl() { PS2Resource::moduleStart.Ensure(); }
