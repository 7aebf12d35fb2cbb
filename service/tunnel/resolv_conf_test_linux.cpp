// The system resolver's settings pointed at the tunnel and put back: a plain
// file, a link, a mount point, a file another program rewrote, the next
// start after a crash, and resolvconf where it is installed.
#include "service/tunnel/resolv_conf_linux.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "common/fs.h"
#include "testing/spine/spine.h"

namespace orlix::tunnel {
namespace {

namespace sfs = std::filesystem;

constexpr const char* kHome = "# from the router\nnameserver 192.168.1.1\nsearch lan\n";

std::string Read(const sfs::path& p) { return fs::ReadFile(p, 1 << 20).value_or("<unreadable>"); }
bool Ours(const std::string& text) { return text.starts_with("# ORLIX.net") && text.ends_with("nameserver 10.211.73.2\n"); }

const std::vector<net::IpAddr> kTunnel = {*net::IpAddr::Parse("10.211.73.2")};

class ResolvConfTest : public ::testing::Test {
 protected:
  sfs::path file() const { return dir_.path() / "resolv.conf"; }
  sfs::path state() const { return dir_.path() / "data"; }
  ResolvConf Make(std::string resolvconf = {}) const {
    return ResolvConf({.file = file(), .state_dir = state(), .resolvconf = std::move(resolvconf)});
  }
  void SetUp() override { sfs::create_directories(state()); }
  // Nothing of this service is left in the state folder.
  void ExpectNoNotes() const { EXPECT_TRUE(sfs::is_empty(state())) << sfs::directory_iterator(state())->path(); }

  spine::TempDir dir_;
};

TEST_F(ResolvConfTest, PointsAPlainFileAtTheTunnelAndPutsItBack) {
  ASSERT_TRUE(fs::WriteFileAtomic(file(), kHome));
  auto conf = Make();
  ASSERT_TRUE(conf.Point(kTunnel));
  EXPECT_TRUE(Ours(Read(file()))) << Read(file());
  // A repeated round (the adapter's settings are retried) keeps the original.
  ASSERT_TRUE(conf.Point(kTunnel));
  conf.Restore();
  EXPECT_EQ(Read(file()), kHome);
  ExpectNoNotes();
  conf.Restore();  // nothing to do twice
  EXPECT_EQ(Read(file()), kHome);
}

TEST_F(ResolvConfTest, TheNextStartAfterACrashPutsTheOriginalBack) {
  for (bool link : {false, true}) {
    SCOPED_TRACE(link ? "link" : "file");
    sfs::remove(file());
    if (link) {
      // As NetworkManager and resolvconf keep it: a link to their own file.
      ASSERT_TRUE(fs::WriteFileAtomic(dir_.path() / "managed", kHome));
      sfs::create_symlink("managed", file());
    } else {
      ASSERT_TRUE(fs::WriteFileAtomic(file(), kHome));
    }
    ASSERT_TRUE(Make().Point(kTunnel));
    EXPECT_FALSE(sfs::is_symlink(file()));
    EXPECT_TRUE(Ours(Read(file())));
    if (link) {
      EXPECT_EQ(Read(dir_.path() / "managed"), kHome);  // a link's target is not written to
    }
    Make().Restore();  // a new process: only the files tell what was done
    EXPECT_EQ(sfs::is_symlink(file()), link);
    if (link) {
      EXPECT_EQ(sfs::read_symlink(file()), "managed");
    }
    EXPECT_EQ(Read(file()), kHome);
    ExpectNoNotes();
  }
}

TEST_F(ResolvConfTest, AFileRewrittenMeanwhileIsLeftAsItIs) {
  ASSERT_TRUE(fs::WriteFileAtomic(file(), kHome));
  auto conf = Make();
  ASSERT_TRUE(conf.Point(kTunnel));
  const std::string dhcp = "nameserver 192.168.7.1\n";
  ASSERT_TRUE(fs::WriteFileAtomic(file(), dhcp));
  conf.Restore();
  EXPECT_EQ(Read(file()), dhcp);
  ExpectNoNotes();
  // One that was deleted comes back: the machine keeps settings of its own.
  ASSERT_TRUE(conf.Point(kTunnel));
  sfs::remove(file());
  conf.Restore();
  EXPECT_EQ(Read(file()), dhcp);
}

TEST_F(ResolvConfTest, AMountPointIsWrittenInPlace) {
  // Containers and network namespaces bind their own file over the path,
  // which cannot then be renamed over. The mount lives in a namespace of
  // this thread's own, made private so that nothing reaches the machine's.
  const sfs::path source = dir_.path() / "bound";
  ASSERT_TRUE(fs::WriteFileAtomic(source, kHome));
  ASSERT_TRUE(fs::WriteFileAtomic(file(), ""));
  std::string during, after;
  bool mounted = false;
  std::thread([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(source.c_str(), file().c_str(), nullptr, MS_BIND, nullptr) != 0)
      return;
    mounted = true;
    auto conf = Make();
    if (conf.Point(kTunnel)) during = Read(source);
    conf.Restore();
    after = Read(source);
    ::umount(file().c_str());
  }).join();
  if (!mounted) GTEST_SKIP() << "needs root for a mount namespace";
  EXPECT_TRUE(Ours(during)) << during;
  EXPECT_EQ(after, kHome);
  ExpectNoNotes();
}

// A stand-in for resolvconf that logs its calls and what it was given, and
// refuses the options it is told to. The real one would take over the
// machine's own settings file when installed, so it cannot serve a test.
std::string StandIn(const sfs::path& dir, const std::string& refuses) {
  sfs::path script = dir / "resolvconf";
  std::ofstream(script) << "#!/bin/sh\n"
                        << "for a in \"$@\"; do case \"$a\" in " << refuses << ") exit 99;; esac; done\n"
                        << "echo \"$*\" >> \"" << (dir / "calls").string() << "\"\n"
                        << "case \"$*\" in *-a*) cat >> \"" << (dir / "calls").string() << "\";; esac\n";
  sfs::permissions(script, sfs::perms::owner_all);
  return script.string();
}

TEST_F(ResolvConfTest, ResolvconfGetsTheRecordWhereItIsInstalled) {
  struct Case {
    const char* kind;
    const char* refuses;  // a shell pattern of the arguments it refuses
    std::string calls;    // after Point and then Restore, in a new process
    bool file_replaced;
  } cases[] = {
      {"openresolv", "-X", "-x -a tun.orlix\n# ORLIX.net", false},
      {"Debian's resolvconf", "-x", "-a tun.orlix\n# ORLIX.net", false},
      {"refusing everything", "*", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    spine::TempDir bin;
    ASSERT_TRUE(fs::WriteFileAtomic(file(), kHome));
    std::string program = StandIn(bin.path(), c.refuses);
    ASSERT_TRUE(Make(program).Point(kTunnel));
    EXPECT_EQ(Ours(Read(file())), c.file_replaced) << Read(file());
    std::string calls = Read(bin.path() / "calls");
    EXPECT_TRUE(calls.starts_with(c.calls)) << calls;
    if (!c.file_replaced) {
      EXPECT_TRUE(calls.ends_with("nameserver 10.211.73.2\n")) << calls;
    }
    Make(program).Restore();
    EXPECT_EQ(Read(file()), kHome);
    if (!c.file_replaced) {
      EXPECT_TRUE(Read(bin.path() / "calls").ends_with("-d tun.orlix\n"));
    }
    ExpectNoNotes();
  }
}

TEST_F(ResolvConfTest, ARecordResolvconfWouldNotRemoveIsTriedAgainAtTheNextStart) {
  spine::TempDir stubborn, willing;
  ASSERT_TRUE(Make(StandIn(stubborn.path(), "-d")).Point(kTunnel));
  Make(StandIn(stubborn.path(), "-d")).Restore();
  EXPECT_FALSE(sfs::is_empty(state()));
  Make(StandIn(willing.path(), "-X")).Restore();
  EXPECT_TRUE(Read(willing.path() / "calls").ends_with("-d tun.orlix\n"));
  ExpectNoNotes();
}

TEST_F(ResolvConfTest, FindsResolvconfOnThePath) {
  spine::TempDir bin;
  std::string program = StandIn(bin.path(), "*");
  const char* old = std::getenv("PATH");
  std::string saved = old ? old : "";
  ::setenv("PATH", bin.path().c_str(), 1);
  EXPECT_EQ(ResolvConf::FindResolvconf(), program);
  ::setenv("PATH", saved.c_str(), 1);
}

TEST_F(ResolvConfTest, AnUnwritableStateFolderFailsBeforeTheFileChanges) {
  ASSERT_TRUE(fs::WriteFileAtomic(file(), kHome));
  auto conf = ResolvConf({.file = file(), .state_dir = dir_.path() / "missing" / "data"});
  auto r = conf.Point(kTunnel);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("keep ")) << r.error().Text();
  EXPECT_EQ(Read(file()), kHome);
}

}  // namespace
}  // namespace orlix::tunnel
