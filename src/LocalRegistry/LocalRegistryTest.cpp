// The registry's stubs and the agent against the rpcgen-built stand-in
// registry (tests/rpc/peers, registered with rpcbind in a private network
// namespace by with_portmapper.sh), whose log of the calls it served shows
// what the agent sent.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "DatagramSocket.h"
#include "Feedback.h"
#include "LocalRegistryClient.h"
#include "Process.h"
#include "SunPMapClient.h"
#include "SunRPCOnUDP.h"
#include "SunRPCTestSupport.h"

namespace {

using SunRPCTest::CodeOf;
using SunRPCTest::HostProgram;

// Exercises the client stubs directly and the agent through its public calls, judging both by the
// text log that a separate registry process writes. StandIn runs that process and searches its
// log, Client makes direct calls to it, and Notes captures the errors the agent reports. Agent
// tests poll for a log line or report with a time limit, since the maintainer works in its own
// process. Without a port mapper or the built peers, each test skips itself. Verbosity and the
// timing scale are process-wide, so the tests that change them set them back.
#define NEED_PORTMAPPER()                                                                \
  do {                                                                                   \
    if (const char *m = std::getenv("RASTELLE_PORTMAPPER_MISSING")) GTEST_SKIP() << m;   \
    const char *pm = std::getenv("RASTELLE_PORTMAPPER");                                 \
    if (pm == nullptr || std::string(pm) == "none")                                      \
      GTEST_SKIP() << "run through tests/rpc/with_portmapper.sh for a port mapper";      \
    if (SunRPCTest::PeerDir().empty()) GTEST_SKIP() << "the libtirpc peers were not built"; \
  } while (0)

Rope::ROPE R(const char *s) { return Rope::FromCString(s); }
Atom::ATOM A(const char *s) { return Atom::MakeAtom(R(s)); }
std::string S(Rope::ROPE r) {
  std::string s;
  for (INT i = 0; i < Rope::Size(r); i++) s += Rope::Fetch(r, i);
  return s;
}
// A property list in the given order.
Atom::PropList Props(std::initializer_list<std::pair<REF, REF>> pairs) {
  // Keys and values are plain REFs, so a test can also build lists that the stubs must refuse.
  Atom::PropList head = nullptr, *tail = &head;
  for (const auto &p : pairs) {
    *tail = Atom::PutPropOnList(nullptr, p.first, p.second);
    tail = &(*tail)->rest;
  }
  return head;
}
// Casts each value to a rope, so it suits lists read back from the registry but not one holding a
// REF TEXT.
std::string PropsText(Atom::PropList p) {
  std::string s;
  for (; p != nullptr; p = p->rest)
    s += " " + S(Atom::GetPName(static_cast<Atom::ATOM>(p->first->key))) + "=" +
         S(static_cast<Rope::ROPE>(p->first->val));
  return s;
}
// Stops the registration however the test ends.
struct Maintained {
  LocalRegistryAgent::Registration r;
  // Declared after StandIn in the tests that use both, so it is destroyed first and the withdrawal
  // still finds a running registry. Stopping again after an explicit StopService returns at once.
  ~Maintained() { LocalRegistryAgent::StopService(r); }
};
INT NowMs() { return INT(ZM_TicksSinceBoot() * ZM_MS_PER_TICK); }

// The stand-in registry, registered with the port mapper while it lives.
std::string FreshLog() {
  std::string log = "/tmp/sunrpc-registry-" + std::to_string(getpid()) + ".log";
  unlink(log.c_str());
  return log;
}
struct StandIn {
  // Must be declared before p, whose command line uses it. FreshLog also removes a leftover file,
  // so lines from an earlier run are not counted.
  std::string log = FreshLog();
  HostProgram p{SunRPCTest::PeerDir() + "/sunrpc_peer_server -l " + log + " registry"};
  // Holds the test back until the server has printed its UDP line; otherwise a first lookup could
  // come too early.
  StandIn() { EXPECT_TRUE(p.AwaitOutput("udp ", 5000)) << p.Output(); }
  ~StandIn() {
    p.Stop();
    unlink(log.c_str());
  }
  std::string Log() const {
    std::string out;
    // A log that does not exist yet reads as empty, which lets AwaitLine keep polling.
    if (FILE *f = std::fopen(log.c_str(), "r")) {
      char buf[512];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
      std::fclose(f);
    }
    return out;
  }
  // The log's lines that start with prefix.
  std::vector<std::string> Lines(const std::string &prefix) const {
    std::vector<std::string> lines;
    std::string all = Log();
    for (size_t at = 0; at < all.size();) {
      size_t end = all.find('\n', at);
      // A last line without its newline still counts, so a line may be seen while it is being
      // written.
      if (end == std::string::npos) end = all.size();
      std::string line = all.substr(at, end - at);
      // Looking from position 0 and requiring a match there makes this a starts-with test: "re"
      // matches both the register and the refresh lines.
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
      at = end + 1;
    }
    return lines;
  }
  BOOL AwaitLine(const std::string &prefix, size_t count, int ms) const {
    // Looks at least once, even with ms 0. The limit counts the pauses and not the time spent
    // reading, so 5000 allows 251 looks. More lines than count also satisfy it.
    for (int waited = 0; waited <= ms; waited += 20) {
      if (Lines(prefix).size() >= count) return true;
      Process::PauseMsec(20);
    }
    return false;
  }
};

struct Client {
  // Asked for at construction, so a Client must be made after the registry has registered itself.
  // It comes before h, which is created from it.
  CARD port = SunPMapLocal::GetPortLocal(LocalRegistryClient::kProgram, 1, 17);
  SunRPC::Handle h = SunRPCOnUDP::Create(0x7F000001, port);
  SunRPCAuth::Conversation c = SunRPCAuth::Initiate(0, 0, 0, 0);
  ~Client() { h->procs->destroy(h); }
};

void AddName(Rope::ROPE name, REF data) { static_cast<std::vector<std::string> *>(data)->push_back(S(name)); }
// Keeps the first word alone, which is also the number the log shows for a handle.
void AddHandle(const LocalRegistryClient::ServiceHandle &s, REF data) {
  static_cast<std::vector<CARD> *>(data)->push_back(s.a);
}
std::vector<std::string> Names(Client &cl) {
  std::vector<std::string> names;
  EXPECT_EQ(0u, LocalRegistryClient::GetNames(cl.h, cl.c, &AddName, &names));
  return names;
}
BOOL Has(const std::vector<std::string> &v, const std::string &s) {
  for (const std::string &x : v)
    if (x == s) return true;
  return false;
}

TEST(LocalRegistry, StubsAgainstTheStandIn) {
  NEED_PORTMAPPER();
  StandIn registry;
  Client cl;
  ASSERT_NE(0u, cl.port);
  LocalRegistryClient::Null(cl.h, cl.c);
  // A REF TEXT value takes the other branch of PutProperties from the rope beside it; both come
  // back as ropes.
  Rope::REFTEXT text = SunRPCTest::Bytes("two");
  LocalRegistryClient::RegisterResult reg = LocalRegistryClient::Register(
      cl.h, cl.c, {R("printer"), 60000, Props({{A("kind"), R("raster")}, {A("queue"), text}})}, 0);
  ASSERT_EQ(0u, reg.code);
  EXPECT_EQ(1u, registry.Lines("register printer 60000 kind=raster queue=two further 0").size()) << registry.Log();
  LocalRegistryClient::GetRegistrationResult got = LocalRegistryClient::GetRegistration(cl.h, cl.c, reg.handle);
  EXPECT_EQ(0u, got.code);
  EXPECT_EQ("printer", S(got.name));
  EXPECT_EQ(60000u, got.word);
  EXPECT_EQ(" kind=raster queue=two", PropsText(got.properties));  // wire order, values ropes
  EXPECT_TRUE(Has(Names(cl), "printer"));
  std::vector<CARD> handles;
  LocalRegistryClient::GetHandlesResult hs =
      LocalRegistryClient::GetHandles(cl.h, cl.c, R("printer"), &AddHandle, &handles);
  EXPECT_EQ(0u, hs.code);
  EXPECT_EQ(std::vector<CARD>{reg.handle.a}, handles);
  // The stand-in answers 7 for a handle it does not know: read as 3.
  EXPECT_EQ(3u, LocalRegistryClient::Refresh(cl.h, cl.c, {999, 1, 2}, 1000));
  // The log holds the raw 7, while the stub above returned it as 3.
  EXPECT_EQ(1u, registry.Lines("refresh 999 1000 -> 7").size()) << registry.Log();
  EXPECT_EQ(0u, LocalRegistryClient::Refresh(cl.h, cl.c, reg.handle, 0));  // withdrawn
  EXPECT_FALSE(Has(Names(cl), "printer"));
  // A key that is not an atom, a value that is neither rope nor text.
  for (auto props : {Props({{A("ok"), R("1")}, {R("key"), R("v")}}), Props({{A("key"), A("notAValue")}})}) {
    BOOL raised = ZM::Catches(LocalRegistry::Error, [&] {
      LocalRegistryClient::Register(cl.h, cl.c, {R("bad"), 1000, props}, 0);
    });
    EXPECT_TRUE(raised);
  }
  // The first bad list starts with a valid pair, so its error comes when part of the call is
  // already written. An empty result here shows that even then nothing was sent.
  EXPECT_TRUE(registry.Lines("register bad").empty());
}

TEST(LocalRegistry, AgentRegistersRefreshesChangesAndWithdraws) {
  NEED_PORTMAPPER();
  StandIn registry;
  LocalRegistryAgent::Registration r =
      LocalRegistryAgent::MaintainService(R("scanner"), Props({{A("dpi"), R("300")}}), 60000, 150);
  Maintained guard{r};
  ASSERT_TRUE(registry.AwaitLine("register scanner 60000 dpi=300 further 0", 1, 5000)) << registry.Log();
  // Two refreshes of handle 1 show that the period repeats and that the agent does not register
  // anew each time.
  ASSERT_TRUE(registry.AwaitLine("refresh 1 60000 -> 0", 2, 5000)) << registry.Log();
  // Changed properties: withdrawn (lifetime 0), then registered anew.
  LocalRegistryAgent::ChangeProps(r, Props({{A("dpi"), R("600")}}));
  ASSERT_TRUE(registry.AwaitLine("register scanner 60000 dpi=600", 1, 5000)) << registry.Log();
  std::string log = registry.Log();
  size_t withdraw = log.find("refresh 1 0 -> 0");
  EXPECT_NE(std::string::npos, withdraw) << log;
  // The order matters as well as the presence: the old entry has to go before the new one appears.
  EXPECT_LT(withdraw, log.find("register scanner 60000 dpi=600")) << log;
  // The new registration got handle 2, and later refreshes must use it.
  ASSERT_TRUE(registry.AwaitLine("refresh 2 60000 -> 0", 1, 5000)) << registry.Log();
  // Stopped: withdrawn before StopService returns.
  LocalRegistryAgent::StopService(r);
  // No polling here: StopService returns after the maintainer has finished its withdrawal, so the
  // line must already be in the log.
  EXPECT_EQ(1u, registry.Lines("refresh 2 0 -> 0").size()) << registry.Log();
  Client cl;
  EXPECT_FALSE(Has(Names(cl), "scanner"));
  size_t calls = registry.Lines("re").size();
  // Longer than two periods of 150 ms, so a maintainer still running would have added a line.
  Process::PauseMsec(400);
  EXPECT_EQ(calls, registry.Lines("re").size());  // the maintainer has ended
  LocalRegistryAgent::StopService(nullptr);
  LocalRegistryAgent::ChangeProps(nullptr, nullptr);
}

// Stopped at once: StopService returns without waiting out a period, and
// nothing stays registered.
TEST(LocalRegistry, StopRightAfterMaintain) {
  NEED_PORTMAPPER();
  StandIn registry;
  INT t0 = NowMs();
  LocalRegistryAgent::Registration r = LocalRegistryAgent::MaintainService(R("brief"), nullptr, 60000, 5000);
  LocalRegistryAgent::StopService(r);
  // Half the 5000 ms period, so a stop that waited the period out would fail. The maintainer may
  // or may not have started when the stop arrives; it then either withdraws its entry or never
  // makes one.
  EXPECT_LT(NowMs() - t0, 2500);
  Client cl;
  EXPECT_FALSE(Has(Names(cl), "brief"));
}

// An error the maintainer survives is reported once a cycle, through the
// router "LocalRegistry", and the next cycle starts over.
struct Notes {
  IO::STREAM stream = IO::ROS();
  Notes() {
    // The handler stays with the router until it is replaced, so the destructor removes it before
    // the stream goes away.
    Feedback::SetHandler(Feedback::EnsureRouter(A("LocalRegistry")), A("Error"),
                         FeedbackClasses::CreateHandlerOnStream(stream, true, nullptr));
  }
  ~Notes() { Feedback::SetHandler(Feedback::EnsureRouter(A("LocalRegistry")), A("Error"), nullptr); }
  std::string Text() { return S(IO::RopeFromROS(stream, false)); }
  size_t Count(const std::string &what) {
    std::string t = Text();
    size_t n = 0;
    for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) n++;
    return n;
  }
};

TEST(LocalRegistry, UnreachableRegistryReportedEachCycle) {
  NEED_PORTMAPPER();
  // The port mapper names a registry that never answers.
  DatagramSocket::Object silent = DatagramSocket::CreateAt(0x7F000001, 0);
  CARD port = DatagramSocket::GetLocal(silent).port;
  // A port mapper refuses to set a mapping that already exists, so any old one is removed first.
  SunPMapLocal::UnsetLocal(LocalRegistryClient::kProgram, 1);
  ASSERT_TRUE(SunPMapLocal::SetLocal(LocalRegistryClient::kProgram, 1, 17, port));
  Notes notes;
  LocalRegistryAgentBackdoor::SetVerbosity(1);
  SunRPCOnUDPBackdoor::SetScheduleScale(1);  // 50 s of attempts become 0.5 s
  LocalRegistryAgent::Registration r = LocalRegistryAgent::MaintainService(R("lost"), nullptr, 60000, 100);
  Maintained guard{r};
  // Three timeouts show that the loop goes on after an error. The limit keeps a broken agent from
  // hanging the test.
  for (int waited = 0; waited < 8000 && notes.Count("SunRPC.Error[timeout]") < 3; waited += 50)
    Process::PauseMsec(50);
  // Stopped before the scale is restored, so a cycle still in progress times out on the short
  // schedule and StopService returns soon.
  LocalRegistryAgent::StopService(r);
  SunRPCOnUDPBackdoor::SetScheduleScale(100);
  LocalRegistryAgentBackdoor::SetVerbosity(0);
  std::string text = notes.Text();
  EXPECT_GE(notes.Count("SunRPC.Error[timeout] for lost in LocalRegistryAgentImpl"), 3u) << text;
  // Each report names the module once, so equal counts mean that no other kind of error was
  // reported.
  EXPECT_EQ(notes.Count("LocalRegistryAgentImpl"), notes.Count("SunRPC.Error[timeout] for lost")) << text;
  // Left in place, the mapping would send later lookups to a port where nobody answers.
  EXPECT_TRUE(SunPMapLocal::UnsetLocal(LocalRegistryClient::kProgram, 1));
  DatagramSocket::Destroy(silent);
}

TEST(LocalRegistry, BadPropertyReportedThenFixed) {
  NEED_PORTMAPPER();
  StandIn registry;
  Notes notes;
  LocalRegistryAgentBackdoor::SetVerbosity(1);
  LocalRegistryAgent::Registration r =
      LocalRegistryAgent::MaintainService(R("odd"), Props({{R("ropeKey"), R("v")}}), 60000, 100);
  Maintained guard{r};
  // Waiting for two reports shows that the bad list is tried again each cycle and does not end the
  // maintainer.
  for (int waited = 0; waited < 5000 && notes.Count("LocalRegistry.Error for odd") < 2; waited += 50)
    Process::PauseMsec(50);
  EXPECT_GE(notes.Count("LocalRegistry.Error for odd in LocalRegistryAgentImpl"), 2u) << notes.Text();
  EXPECT_TRUE(registry.Lines("register odd").empty()) << registry.Log();
  // Nothing was registered under the bad list, so the agent goes straight to Register with the new
  // one and has no old entry to withdraw.
  LocalRegistryAgent::ChangeProps(r, Props({{A("fixed"), R("yes")}}));
  EXPECT_TRUE(registry.AwaitLine("register odd 60000 fixed=yes", 1, 5000)) << registry.Log();
  LocalRegistryAgent::StopService(r);
  LocalRegistryAgentBackdoor::SetVerbosity(0);
}

}  // namespace
