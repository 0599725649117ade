/*
 * Keeps one set of site names for the whole process behind a lock. Get fills in the built-in names
 * on first use, unless a Set came earlier.
 */
#include "SystemSite.h"

#include "BootSupport.h"
#include "ZMDeclare.h"

namespace SystemSite {

namespace {
// Settings: the built-in site names.
constexpr const char *kDefaultSite = "RST";
constexpr const char *kDefaultLaboratory = "Print Systems";
constexpr const char *kDefaultCompany = "Rastelle";

struct Holder {
  Names names;
  static constexpr const char *kTypeString = "SystemSite.Holder";
};
Holder *holder = nullptr;
ZM::MonitorLock lock;
}  // namespace

Names Get() {
  ZM::MonitorGuard g(lock);
  if (holder == nullptr) {
    holder = ZM::New<Holder>();
    holder->names = {Rope::FromCString(kDefaultSite), Rope::FromCString(kDefaultLaboratory),
                     Rope::FromCString(kDefaultCompany)};
  }
  // Returned by value, so a later Set does not alter names already handed out.
  return holder->names;
}

void Set(Names names) {
  ZM::MonitorGuard g(lock);
  if (holder == nullptr) holder = ZM::New<Holder>();
  // Replaces all three under the lock, so Get cannot see a mixture.
  holder->names = names;
}

}  // namespace SystemSite

void ZM_install_SystemSiteImpl() { ZM::DeclareProgram("SystemSiteImpl", {"SystemSite"}); }
void ZM_run_SystemSiteImpl() {}
