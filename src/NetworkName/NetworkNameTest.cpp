// Network names: the system resolver's literals, splitting and ports, the
// dispatch over several services, registrations, and the host's own names
// beside what getent prints.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "NetworkName.h"
#include "ZM_TestPackages.h"

// The tests turn each outcome, answer or error, into one string through Try, so that successes and
// failures compare alike. The ARPA tests need the package declared here, whose service they reach
// through the public calls. The last test registers its own family, steers it with secondFails and
// unregisteredCalls, and removes its services before it ends, since the registry is shared.
ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(NetworkNameOnSysCallsImpl));

namespace {

using namespace NetworkName;

ROPE R(const char *s) { return Rope::FromCString(s); }
ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }
std::string S(ROPE r) {
  std::string s;
  for (INT i = 0; i < Rope::Size(r); i++) s += Rope::Fetch(r, i);
  return s;
}
// A null atom prints as "NIL", so a null second code stays visible in the text Try builds.
std::string Name(REF a) { return a == nullptr ? "NIL" : S(Atom::GetPName(static_cast<ATOM>(a))); }

// "text" or "!codes:message".
template <class F>
std::string Try(F f) {
  std::string out;
  ZM::Catch([&] { out = S(f().text); },
            [&](const ZM::Raised &r) {
              const ErrorArgs *a = r.ArgsOf(Error);
              // Only NetworkName's own Error becomes text; another error is rejected and passes
              // out of Try.
              if (a == nullptr) return ZM::Reject();
              out = "!";
              // Each code is followed by a blank, the last one too, which is why the expected
              // texts read "!notFound :port name not found".
              for (List::LIST l = a->codes; l != nullptr; l = l->rest) out += Name(l->first) + " ";
              out += ":" + S(a->msg);
              return ZM::UnwindWith(0);
            });
  return out;
}
std::string AddressOf(const char *name, const char *hint, Components c) {
  // A null C string is passed on as a null rope, not as an empty text, and the null flavor leaves
  // the choice of service open.
  return Try([&] { return AddressFromName(A("ARPA"), name ? R(name) : nullptr, hint ? R(hint) : nullptr, c, nullptr); });
}
std::string NameOf(const char *address, Components c) {
  return Try([&] { return NameFromAddress(A("ARPA"), R(address), c, nullptr); });
}

TEST(NetworkName, SystemResolverLiterals) {
  Answer a = AddressFromName(A("ARPA"), nullptr, R("5000"), portOnly, nullptr);
  EXPECT_EQ(":5000", S(a.text));
  EXPECT_EQ("OnSysCalls", Name(a.flavor));
  // The rows show that brackets around a literal are dropped, that a hint fills in only a missing
  // port, and that service names such as "telnet" or "echo" are refused whether they come from the
  // name or from the hint.
  struct Row {
    const char *name, *hint;
    Components c;
    const char *want;
  } rows[] = {
      {"10.1.2.3:80", nullptr, hostAndPort, "10.1.2.3:80"},
      {"[10.1.2.3]:80", nullptr, hostAndPort, "10.1.2.3:80"},
      {"[10.1.2.3]", "23", hostAndPort, "10.1.2.3:23"},
      {"10.1.2.3", nullptr, hostOnly, "10.1.2.3"},
      {":7", nullptr, portOnly, ":7"},
      {"10.1.2.3:telnet", nullptr, hostAndPort, "!notFound :port name not found"},
      {nullptr, "echo", portOnly, "!notFound :port name not found"},
  };
  for (const Row &r : rows) EXPECT_EQ(r.want, AddressOf(r.name, r.hint, r.c)) << (r.name ? r.name : "NIL");
  // In this direction a port alone comes back without the colon, whereas AddressFromName answers
  // ":5000".
  EXPECT_EQ("5000", NameOf(":5000", portOnly));
  EXPECT_EQ("!syntax :host address syntax", NameOf("not.an.address:5", hostAndPort));
  EXPECT_EQ("!syntax :port number syntax", NameOf(":x1", portOnly));
  HostAndPort hp = Split(R("[10.1.2.3]:80"));
  EXPECT_EQ("10.1.2.3", S(hp.host));
  EXPECT_EQ("80", S(hp.port));
  hp = Split(R("[10.1.2.3]"));
  EXPECT_EQ("10.1.2.3", S(hp.host));
  EXPECT_EQ("", S(hp.port));
  EXPECT_EQ("!noService :requested service not registered",
            Try([] { return AddressFromName(A("NoFamily"), R("x"), nullptr, hostOnly, nullptr); }));
}

// The first IPv4 address getent finds for a name, or "".
std::string Getent(const std::string &name) {
  // The first database may print an IPv6 address, such as "::1" for localhost; the colon test
  // below rejects it and the IPv4-only database is tried next.
  for (const char *db : {"hosts", "ahostsv4"}) {
    std::string cmd = std::string("getent ") + db + " '" + name + "' 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) continue;
    char line[512] = {};
    std::string first;
    if (fgets(line, sizeof line, p) != nullptr) first = std::string(line).substr(0, std::string(line).find_first_of(" \t"));
    pclose(p);
    if (!first.empty() && first.find(':') == std::string::npos) return first;
  }
  return "";
}

TEST(NetworkName, HostNamesAsGetentSeesThem) {
  char host[256] = {};
  // The last byte of the zeroed buffer is held back, so the name stays terminated even if
  // gethostname cuts it off.
  gethostname(host, sizeof host - 1);
  for (std::string name : {std::string("localhost"), std::string(host)}) {
    std::string want = Getent(name);
    if (want.empty()) {
      printf("skipped %s: getent finds no IPv4 address for it\n", name.c_str());
      continue;
    }
    // The brackets show that the answer came by way of the resolver, since a literal host is
    // returned without them.
    EXPECT_EQ("[" + want + "]:80", AddressOf((name + ":80").c_str(), nullptr, hostAndPort)) << name;
    EXPECT_EQ("[" + want + "]", AddressOf(name.c_str(), nullptr, hostOnly)) << name;
  }
  // The .invalid domain is reserved and has no hosts. The errno atom depends on the machine, so
  // only the first code and the message are checked.
  std::string unknown = AddressOf("no-such-host.invalid", nullptr, hostOnly);
  EXPECT_EQ(0u, unknown.find("!serviceError ")) << unknown;
  EXPECT_NE(std::string::npos, unknown.find(" lookup failed for no-such-host.invalid")) << unknown;
}

// Two services of one family: an error of the first is hidden when the
// second answers; when both fail the caller sees the second's.
BOOL secondFails = false;
ROPE FirstFails(Registration, ROPE, ROPE, Components) {
  ZM::Raise(Error, ErrorArgs{List::Cons(A("first"), nullptr), R("first failed")});
}
ROPE Second(Registration, ROPE name, ROPE, Components) {
  if (secondFails) ZM::Raise(Error, ErrorArgs{List::Cons(A("second"), nullptr), R("second failed")});
  return Rope::Concat(R("second:"), name);
}
INT unregisteredCalls = 0;
void Unregistered(Registration) { unregisteredCalls++; }

// No nameFromAddress is set, which the notImplemented check in ServicesInOrder relies on.
Registration Service(const char *flavor, AddressFromNameProc p) {
  auto *r = ZM::New<NameServiceRegistrationRep>();
  r->family = A("TwoServices");
  r->flavor = A(flavor);
  r->addressFromName = p;
  r->unregistered = &Unregistered;
  return r;
}

TEST(NetworkName, ServicesInOrder) {
  unregisteredCalls = 0;
  ATOM fam = A("TwoServices");
  Registration first = Service("First", &FirstFails), second = Service("Second", &Second);
  // Answers 0 while it is shown an existing registration and 2 once it is shown null, so a new
  // service goes behind those already there. The inner lambda copies r because it outlives the
  // call to append.
  auto append = [](Registration r) { return [r](Registration existing) { return Decision{existing ? 0 : 2, r}; }; };
  Register(fam, append(first));
  Register(fam, append(second));
  auto ask = [&] { return AddressFromName(fam, R("n"), nullptr, hostOnly, nullptr); };
  EXPECT_EQ("second:n", Try(ask));
  secondFails = true;
  // Seeing the second's error also proves the order: with the services the other way round, "first
  // failed" would be the last error.
  EXPECT_EQ("!second :second failed", Try(ask));
  // Must be reset before Twin is asked, as Twin answers through the same procedure, Second.
  secondFails = false;
  // Only the asked flavor.
  EXPECT_EQ("!first :first failed",
            Try([&] { return AddressFromName(fam, R("n"), nullptr, hostOnly, A("First")); }));
  EXPECT_EQ("!notImplemented :address-to-name translation not implemented by service",
            Try([&] { return NameFromAddress(fam, R("n"), hostOnly, nullptr); }));
  std::string families;
  // Answering true keeps the enumeration going, and the blank after each name lets the searches
  // below match a name's end.
  EnumerateFamilies([&](ATOM f) {
    families += Name(f) + " ";
    return BOOL(true);
  });
  EXPECT_NE(std::string::npos, families.find("ARPA "));
  EXPECT_NE(std::string::npos, families.find("TwoServices "));
  // Replace the first by the second's twin, then remove both.
  Registration twin = Service("Twin", &Second);
  // Only the record identical to first gets the answer 3; for the others the callback answers 0
  // and they stay.
  Register(fam, [&](Registration e) { return Decision{e == first ? 3 : 0, twin}; });
  EXPECT_EQ("second:n", Try([&] { return AddressFromName(fam, R("n"), nullptr, hostOnly, A("Twin")); }));
  Register(fam, [&](Registration) { return Decision{4, nullptr}; });
  Register(fam, [&](Registration) { return Decision{4, nullptr}; });
  // The record first, second and twin have all left the list by now, yet the count is 2: one for
  // each of the two removals, none for the replacement.
  EXPECT_EQ(2, unregisteredCalls);
  EXPECT_EQ("!noService :requested service not registered", Try(ask));
}

}  // namespace
