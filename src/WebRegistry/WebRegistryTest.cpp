// The service web registry with a home directory and an address the test
// gives it: escapes, the part file and the index page, part files of ended
// processes of this host and of other hosts, and no files at all without an
// address or a home.
#include <gtest/gtest.h>

#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "PFSPackage.h"
#include "TestTempDir.h"
#include "WebRegistry.h"
#include "ZM_TestPackages.h"

ZM_TEST_PACKAGES(ZM_TEST_PACKAGE(PFSPrefixMapInit), ZM_TEST_PACKAGE(WebRegistryImpl));

extern char **environ;

namespace {

ROPE R(const std::string &s) { return Rope::FromCString(s.c_str()); }
std::string S(ROPE r) {
  std::string s;
  for (INT i = 0; i < Rope::Size(r); i++) s += Rope::Fetch(r, i);
  return s;
}
std::string Read(const std::string &path) {
  std::ifstream f(path);
  std::stringstream b;
  b << f.rdbuf();
  return b.str();
}
void Write(const std::string &path, const std::string &text) { std::ofstream(path) << text; }
bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}
size_t Count(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
  return n;
}
// A process id that no process has now (a child that has ended).
int DeadPid() {
  pid_t pid = -1;
  char t[] = "true";
  char *argv[] = {t, nullptr};
  posix_spawnp(&pid, "true", nullptr, nullptr, argv, environ);
  int st;
  waitpid(pid, &st, 0);
  for (int i = 0; i < 100 && kill(pid, 0) == 0; i++) usleep(10000);
  return pid;
}
std::string PartName(const char *host, int pid) {
  char name[64];
  snprintf(name, sizeof name, "%s.p%05d", host, pid);
  return name;
}

TEST(WebRegistry, Escapes) {
  EXPECT_EQ("telnet://h:1/a%20b~/x%25%22%5b%3c%2c", S(WebRegistry::EscURL(R("telnet://h:1/a b~/x%\"[<,"))));
  EXPECT_EQ("&lt;a &amp; b&gt;", S(WebRegistry::EscText(R("<a & b>"))));
}

TEST(WebRegistry, PartFileAndIndex) {
  TestTemp::Dir home("webregistry");
  std::string web = std::string(home.c_str()) + "/.morva/web/";
  WebRegistry::SetHomeDirectory(R(home.c_str()));
  WebRegistry::SetHostAddress(0x0A010203);  // 10.1.2.3
  WebRegistry::Registration oldest = WebRegistry::RegisterURL(R("http://h/one"), R("one<"), nullptr);
  WebRegistry::RegisterURL(R("http://h/two"), R("two"), R(" more</A>"));
  WebRegistry::RegisterService(Atom::MakeAtom(R("telnet")), R("5000"), nullptr, R("shell"), nullptr);
  WebRegistry::Unregister(oldest);
  WebRegistry::Unregister(oldest);  // not registered: nothing
  // A part file of an ended process of this host, and one of another host.
  int dead = DeadPid();
  WebRegistry::Synchronize();  // the directories exist
  mkdir((web + ".parts").c_str(), 0755);
  Write(web + ".parts/" + PartName("10.1.2.3", dead), "<p>gone</p>\r\n");
  Write(web + ".parts/" + PartName("10.9.9.9", dead), "<p> <a HREF=\"http://other/\">other</a>\r\n");
  WebRegistry::Synchronize();

  std::string part = Read(web + ".parts/" + PartName("10.1.2.3", getpid()));
  EXPECT_EQ("\r\n<p> <a HREF=\"telnet://10.1.2.3:5000/\">shell</a>\r\n"
            "\r\n<p> <a HREF=\"http://h/two\">two more</A>\r\n",
            part);
  EXPECT_FALSE(Exists(web + ".parts/" + PartName("10.1.2.3", dead)));
  EXPECT_TRUE(Exists(web + ".parts/" + PartName("10.9.9.9", dead)));
  std::string index = Read(web + "index.html");
  const char *user = getenv("USER");
  EXPECT_EQ(0u, index.find("<html>\r\n<title>Morva Registry for " + std::string(user ? user : "") + "</title>\r\n"))
      << index;
  EXPECT_EQ(1u, Count(index, "</html>"));
  EXPECT_EQ(0u, Count(index, "gone"));

  // Python's parser finds exactly the links registered and copied.
  std::string links = home.c_str() + std::string("/links.txt");
  std::string cmd = "python3 -c \"import html.parser,sys\n"
                    "class P(html.parser.HTMLParser):\n"
                    "  def handle_starttag(s,t,a):\n"
                    "    if t=='a': print(dict(a)['href'])\n"
                    "P().feed(open(sys.argv[1]).read())\" " + web + "index.html > " + links;
  system(cmd.c_str());  // its status is lost where the host reaps children itself
  std::string found = Read(links);
  EXPECT_EQ(1u, Count(found, "telnet://10.1.2.3:5000/\n"));
  EXPECT_EQ(1u, Count(found, "http://h/two\n"));
  EXPECT_EQ(1u, Count(found, "http://other/\n"));
  EXPECT_EQ(0u, Count(found, "http://h/one"));

  // Synchronize with no change still rewrites both files.
  Write(web + "index.html", "stale");
  Write(web + ".parts/" + PartName("10.1.2.3", getpid()), "stale");
  WebRegistry::Synchronize();
  EXPECT_EQ(part, Read(web + ".parts/" + PartName("10.1.2.3", getpid())));
  EXPECT_EQ(index, Read(web + "index.html"));

  WebRegistry::UnregisterAll();
  EXPECT_EQ("", Read(web + ".parts/" + PartName("10.1.2.3", getpid())));
  EXPECT_EQ(nullptr, WebRegistry::GetServices());
}

// Without an address of its own, or without a home, nothing is written.
TEST(WebRegistry, NoAddressOrNoHomeWritesNothing) {
  for (int noAddress = 0; noAddress < 2; noAddress++) {
    TestTemp::Dir home("webregistry");
    WebRegistry::SetHomeDirectory(noAddress ? R(home.c_str()) : nullptr);
    WebRegistry::SetHostAddress(noAddress ? 0 : 0x0A010203);
    WebRegistry::Registration r = WebRegistry::RegisterURL(R("http://h/x"), R("x"), nullptr);
    WebRegistry::Synchronize();
    EXPECT_FALSE(Exists(std::string(home.c_str()) + "/.morva")) << noAddress;
    WebRegistry::Unregister(r);
    WebRegistry::Synchronize();
  }
}

}  // namespace
