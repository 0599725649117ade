// The registry of name services by family, and the dispatch of requests to
// them in order.
#include "NetworkName.h"

#include "RefTab.h"
#include "ZMDeclare.h"
#include "ZMMonitor.h"

namespace NetworkName {

namespace {

ROPE R(const char *s) { return Rope::FromCString(s); }
List::LIST Codes1(const char *c) { return List::Cons(Atom::MakeAtom(R(c)), nullptr); }

ZM::MonitorLock lock;
// Maps a family atom to its list of registrations in asking order. A family whose list becomes
// empty loses its key, so a key present here has at least one service.
RefTab::Ref table = nullptr;

void Start() { table = RefTab::Create(17, {}, {}); }
// Every function that reaches the table calls Ensure first, because the table is null until Start
// has run. This lets a request or registration come before ZM_run_NetworkNameImpl.
ZM::LazyStart start{&Start};

List::LIST ListOf(ATOM family) {
  RefTab::FetchResult f = RefTab::Fetch(table, family);
  return f.found ? static_cast<List::LIST>(f.val) : nullptr;
}

// Asks each matching service in turn; an error of a service that has
// others after it in the list is kept, and the next one asked.
template <class Ask>
Answer Dispatch(ATOM family, ATOM flavor, BOOL reverse, Ask ask) {
  start.Ensure();
  // Raised as it stands when the family has no list or no registration has the wanted flavor;
  // otherwise the latest failure overwrites it.
  ErrorArgs pending{Codes1("noService"), R("requested service not registered")};
  for (List::LIST l = ListOf(family); l != nullptr; l = l->rest) {
    Registration r = static_cast<Registration>(l->first);
    if (flavor != nullptr && r->flavor != flavor) continue;
    if (reverse && r->nameFromAddress == nullptr) {
      pending = {Codes1("notImplemented"), R("address-to-name translation not implemented by service")};
      continue;
    }
    // Counts the list's final cell, whatever its flavor. With services A, B and flavor A
    // requested, A's Error is caught, B is skipped, and the same arguments are raised again after
    // the loop.
    BOOL last = l->rest == nullptr;
    ROPE text = nullptr;
    ErrorArgs caught{};
    auto o = ZM::Catch([&] { text = ask(r); },
                       [&](const ZM::Raised &raised) {
                         const ErrorArgs *a = raised.ArgsOf(Error);
                         // Only Error moves the search on to the next service; other errors pass
                         // straight through to the caller, as does an Error from the last cell.
                         if (a == nullptr || last) return ZM::Reject();
                         caught = *a;
                         return ZM::UnwindWith(0);
                       });
    if (o.Completed()) return {text, r->flavor};
    pending = caught;
  }
  ZM::Raise(Error, pending);
}

}  // namespace

Answer AddressFromName(ATOM family, ROPE name, ROPE portHint, Components components, ATOM flavor) {
  return Dispatch(family, flavor, false,
                  [&](Registration r) { return r->addressFromName(r, name, portHint, components); });
}

Answer NameFromAddress(ATOM family, ROPE address, Components components, ATOM flavor) {
  return Dispatch(family, flavor, true, [&](Registration r) { return r->nameFromAddress(r, address, components); });
}

void EnumerateFamilies(Rope::ProcRef<BOOL(ATOM)> proc) {
  start.Ensure();
  // The result is negated because proc answers TRUE to go on, while Pairs stops on TRUE.
  RefTab::Pairs(table, [&](REF key, REF) { return !proc(static_cast<ATOM>(key)); });
}

void Register(ATOM family, Rope::ProcRef<Decision(Registration)> callback) {
  start.Ensure();
  Registration removed = nullptr;
  {
    ZM::MonitorGuard g(lock);
    List::LIST old = ListOf(family);
    // The new list: the cells before the change copied, the rest shared.
    List::LIST head = nullptr, *tail = &head;
    BOOL changed = false;
    List::LIST l = old;
    for (; l != nullptr; l = l->rest) {
      Registration r = static_cast<Registration>(l->first);
      // The callback runs with the lock held. Nothing is stored until the walk ends, so an error
      // raised on the way leaves the table as it was.
      Decision d = callback(r);
      if (d.action == 0) {
        *tail = List::Cons(r, nullptr);
        // Old cells are never altered, so a Dispatch walking the old list still sees it whole.
        // Removing B from A, B, C copies A and links the copy to the existing cell of C.
        tail = &(*tail)->rest;
        continue;
      }
      if (d.action == 1) break;
      if (d.action == 2) {
        *tail = List::Cons(d.registration, l);
      } else if (d.action == 3) {
        *tail = List::Cons(d.registration, l->rest);
      } else if (d.action == 4) {
        *tail = l->rest;
        removed = r;
      } else {
        ZM_RaiseUnnamedError();
      }
      changed = true;
      break;
    }
    // True only if no action ended the walk early, which includes a family with no registrations
    // yet.
    if (l == nullptr) {
      Decision d = callback(nullptr);
      if (d.action == 2) {
        *tail = List::Cons(d.registration, nullptr);
        changed = true;
      } else if (d.action != 0 && d.action != 1) {
        ZM_RaiseUnnamedError();
      }
    }
    if (changed) {
      if (head == nullptr) RefTab::Delete(table, family);
      else RefTab::Store(table, family, head);
    }
  }
  // Called after the guard's block has closed, so the procedure may itself call Register.
  if (removed != nullptr && removed->unregistered != nullptr) removed->unregistered(removed);
}

HostAndPort Split(ROPE text) {
  INT size = Rope::Size(text);
  if (size == 0) return {nullptr, nullptr};
  ROPE host, port;
  // The last colon divides the text, so "[::1]:80" gives "[::1]" and "80", and the brackets are
  // then stripped to leave "::1".
  INT colon = Rope::FindBackward(text, R(":"));
  if (colon >= 0) {
    host = Rope::Substr(text, 0, colon);
    port = Rope::Substr(text, colon + 1);
  } else {
    INT bracket = Rope::FindBackward(text, R("]"));
    host = bracket >= 0 ? Rope::Substr(text, 0, bracket + 1) : text;
    port = bracket >= 0 ? Rope::Substr(text, bracket + 1) : nullptr;
  }
  INT hs = Rope::Size(host);
  // The size test comes first so that an empty host, as from ":80", is never indexed.
  if (hs >= 2 && Rope::Fetch(host, 0) == '[' && Rope::Fetch(host, hs - 1) == ']') host = Rope::Substr(host, 1, hs - 2);
  return {host, port};
}

}  // namespace NetworkName

void ZM_install_NetworkNameImpl() { ZM::DeclareProgram("NetworkNameImpl", {"NetworkName"}); }
void ZM_run_NetworkNameImpl() { NetworkName::start.Ensure(); }
