// The Debian package of the build tree (packaging/): its files, modes and
// control fields and what lintian says of it; then installed for real with
// apt in a booted Debian without a network, so its dependencies resolve as a
// user's would: the unit enabled and started, stopped with the network as
// it was, started by the console's user through polkit, upgraded, removed
// and purged.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lab/system/booted_debian.h"

namespace {

using namespace lab;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kPackage = "halcyra-access";
constexpr const char* kPrivateDir = "/usr/lib/halcyra-access";
constexpr const char* kStateDir = "/var/lib/Korvane/Vantri";
// Where the packages wait inside the container.
constexpr const char* kDebsInside = "/root/debs";

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

ProgramResult run(const std::vector<std::string>& argv, std::chrono::seconds limit = 120s) {
  auto result = runProgram(argv, limit);
  if (!result) return ProgramResult{.exit_code = -1, .out = "", .err = result.error().message()};
  return *result;
}

std::string architecture() { return trimmed(run({"dpkg", "--print-architecture"}).out); }

std::string packageVersion(int build) { return std::string(HX_PROJECT_VERSION) + "+" + std::to_string(build); }

std::string packageFile(int build) {
  return std::string(kPackage) + "_" + packageVersion(build) + "_" + architecture() + ".deb";
}

std::string packagePath(int build) { return std::string(HX_PACKAGE_DIR) + "/" + packageFile(build); }

struct Entry {
  std::string mode;
  std::string owner;
  std::string link;
};

// `dpkg-deb -c`: path (without the leading ".") to its mode, owner and link target.
std::map<std::string, Entry> contents(const std::string& deb) {
  std::map<std::string, Entry> entries;
  std::istringstream lines(run({"dpkg-deb", "-c", deb}).out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string mode, owner, size, date, time, path, arrow, target;
    fields >> mode >> owner >> size >> date >> time >> path >> arrow >> target;
    if (path.starts_with(".")) path.erase(0, 1);
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    entries[path] = {mode, owner, arrow == "->" ? target : ""};
  }
  return entries;
}

std::string controlField(const std::string& deb, const std::string& field) {
  return trimmed(run({"dpkg-deb", "-f", deb, field}).out);
}

std::string fileInPackage(const std::string& deb, const std::string& path) {
  return run({"sh", "-c", "dpkg-deb --fsys-tarfile \"$0\" | tar -xOf - \".$1\"", deb, path}).out;
}

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> items;
  std::istringstream list(text);
  for (std::string item; std::getline(list, item, ',');) {
    while (item.starts_with(" ")) item.erase(0, 1);
    items.push_back(item);
  }
  return items;
}

TEST(PackageFiles, ListModesControlFieldsAndLintian) {
  const std::string deb = packagePath(1);
  ASSERT_TRUE(std::filesystem::exists(deb)) << deb;

  struct Row {
    std::string path;
    std::string mode;
    std::string link;
  };
  const std::string lib = kPrivateDir;
  const Row files[] = {
      {lib + "/wardend", "-rwxr-xr-x", ""},
      {lib + "/tessaro_ui", "-rwxr-xr-x", ""},
      {lib + "/vantri-diagnostics", "-rwxr-xr-x", ""},
      {lib + "/vantri-diagnostics-decrypt", "-rwxr-xr-x", ""},
      {lib + "/data/app.so", "-rw-r--r--", ""},
      {lib + "/data/deployment.json", "-rw-r--r--", ""},
      {lib + "/data/certs/ISRG_Root_X1.pem", "-rw-r--r--", ""},
      {lib + "/data/certs/ISRG_Root_X2.pem", "-rw-r--r--", ""},
      {lib + "/nebula", "lrwxrwxrwx", "../../bin/nebula"},
      {lib + "/nebula-cert", "lrwxrwxrwx", "../../bin/nebula-cert"},
      {"/usr/bin/tessaro_ui", "lrwxrwxrwx", "../lib/halcyra-access/tessaro_ui"},
      {"/usr/bin/vantri-diagnostics", "lrwxrwxrwx", "../lib/halcyra-access/vantri-diagnostics"},
      {"/usr/bin/vantri-diagnostics-decrypt", "lrwxrwxrwx", "../lib/halcyra-access/vantri-diagnostics-decrypt"},
      {"/lib/systemd/system/wardend.service", "-rw-r--r--", ""},
      {"/usr/share/polkit-1/rules.d/60-halcyra-access.rules", "-rw-r--r--", ""},
      {"/usr/share/applications/halcyra-access.desktop", "-rw-r--r--", ""},
      {"/usr/share/icons/hicolor/scalable/apps/halcyra-access.svg", "-rw-r--r--", ""},
      {"/etc/xdg/autostart/tessaro_ui.desktop", "-rw-r--r--", ""},
      {"/usr/share/doc/halcyra-access/copyright", "-rw-r--r--", ""},
      {"/usr/share/doc/halcyra-access/changelog.gz", "-rw-r--r--", ""},
      {"/usr/share/doc/halcyra-access/README.md", "-rw-r--r--", ""},
      {"/usr/share/man/man1/tessaro_ui.1.gz", "-rw-r--r--", ""},
      {"/usr/share/man/man1/vantri-diagnostics.1.gz", "-rw-r--r--", ""},
      {"/usr/share/man/man1/vantri-diagnostics-decrypt.1.gz", "-rw-r--r--", ""},
  };
  const auto entries = contents(deb);
  std::set<std::string> expected;
  for (const Row& row : files) {
    SCOPED_TRACE(row.path);
    expected.insert(row.path);
    const auto found = entries.find(row.path);
    ASSERT_NE(found, entries.end());
    EXPECT_EQ(found->second.mode, row.mode);
    EXPECT_EQ(found->second.owner, "root/root");
    EXPECT_EQ(found->second.link, row.link);
  }
  for (const auto& [path, entry] : entries) {
    if (entry.mode.starts_with("d")) {
      EXPECT_EQ(entry.mode, "drwxr-xr-x") << path;
      EXPECT_EQ(entry.owner, "root/root") << path;
    } else {
      EXPECT_TRUE(expected.contains(path)) << "unexpected " << path;
    }
  }

  EXPECT_EQ(controlField(deb, "Package"), kPackage);
  EXPECT_EQ(controlField(deb, "Version"), packageVersion(1));
  EXPECT_EQ(controlField(deb, "Architecture"), architecture());
  EXPECT_EQ(controlField(deb, "Section"), "net");
  EXPECT_EQ(controlField(deb, "Recommends"), "polkitd");
  const auto depends = splitList(controlField(deb, "Depends"));
  const std::set<std::string> names = [&] {
    std::set<std::string> found;
    for (const auto& dependency : depends) found.insert(dependency.substr(0, dependency.find(' ')));
    return found;
  }();
  // Nebula by name; the rest computed from what the programs load.
  for (const char* name : {"nebula", "libc6", "libqt6widgets6", "libsystemd0", "libssl3"}) {
    EXPECT_TRUE(names.contains(name)) << name << " missing in " << controlField(deb, "Depends");
  }

  const std::string control = run({"sh", "-c", "dpkg-deb --ctrl-tarfile \"$0\" | tar -tvf -", deb}).out;
  for (const char* script : {"./postinst", "./prerm", "./postrm"}) {
    const auto at = control.find(std::string(" ") + script + "\n");
    ASSERT_NE(at, std::string::npos) << script << " missing: " << control;
    const auto lineStart = control.rfind('\n', at) + 1;
    EXPECT_EQ(control.substr(lineStart, 10), "-rwxr-xr-x") << script;
  }
  EXPECT_EQ(run({"sh", "-c", "dpkg-deb --info \"$0\" conffiles", deb}).out, "/etc/xdg/autostart/tessaro_ui.desktop\n");

  // What the entries start must be in the package.
  const std::string unit = fileInPackage(deb, "/lib/systemd/system/wardend.service");
  EXPECT_NE(unit.find("\nType=notify\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nExecStart=" + lib + "/wardend\n"), std::string::npos) << unit;
  EXPECT_NE(fileInPackage(deb, "/etc/xdg/autostart/tessaro_ui.desktop").find(" /usr/bin/tessaro_ui\n"),
            std::string::npos);
  const std::string entry = fileInPackage(deb, "/usr/share/applications/halcyra-access.desktop");
  EXPECT_NE(entry.find("\nExec=tessaro_ui\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=halcyra-access\n"), std::string::npos) << entry;

  const auto start = Clock::now();
  const auto lint = run({"lintian", "--fail-on", "error", deb}, 280s);
  std::cout << "lintian (" << std::chrono::duration<double>(Clock::now() - start).count() << " s):\n"
            << lint.out << lint.err;
  EXPECT_EQ(lint.exit_code, 0);
  EXPECT_EQ(lint.out.find("\nE: "), std::string::npos);
  EXPECT_FALSE(lint.out.starts_with("E: "));
}

// The booted Debian with both packages inside.
class InstalledPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: boots a container";
    const RootFileSystem root = buildRootFileSystem(HX_ROOTFS_SCRIPT, HX_SYSTEM_PROGRAMS);
    if (root.skipped) GTEST_SKIP() << "needs root: builds a root file system";
    ASSERT_FALSE(root.path.empty()) << root.error;
    ASSERT_EQ(debian_.boot({.root = root.path,
                           .machine_name = "hx-package-" + std::to_string(getpid()),
                           .network_namespace = "",
                           .read_only_binds = {}}),
              "");
    ASSERT_TRUE(std::filesystem::create_directories(debian_.hostPath(kDebsInside)));
    for (int build : {1, 2}) {
      std::filesystem::copy_file(packagePath(build), debian_.hostPath(std::string(kDebsInside) + "/" + packageFile(build)));
    }
  }

  void TearDown() override {
    if (debian_.leader() <= 0) return;
    (void)in("journalctl --sync");
    const std::string journal = in("journalctl -u wardend -o cat --no-pager").out;
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
      const auto at = journal.find(report);
      EXPECT_EQ(at, std::string::npos) << journal.substr(at == std::string::npos ? 0 : at, 3000);
    }
    if (HasFailure()) std::cout << "wardend's journal:\n" << journal;
    debian_.powerOff();
  }

  ProgramResult in(const std::string& command, std::chrono::seconds limit = 30s) const {
    return debian_.run(command, limit);
  }
  std::string output(const std::string& command) {
    const auto result = in(command);
    EXPECT_EQ(result.exit_code, 0) << command << ": " << result.out << result.err;
    return result.out;
  }
  std::string unitState() { return trimmed(in("systemctl is-active wardend.service").out); }

  // apt as a user runs it, on a package file; timed.
  ProgramResult apt(const std::string& arguments) {
    const auto start = Clock::now();
    const auto result = in("DEBIAN_FRONTEND=noninteractive apt-get -y " + arguments + " 2>&1", 180s);
    std::cout << "package: apt-get " << arguments << " in "
              << std::chrono::duration<double>(Clock::now() - start).count() << " s\n";
    return result;
  }

  // The machine's network as a program can change it: addresses, links,
  // routes of every table and resolved's view of every link.
  std::string network() {
    return output("ip -o link show | sed 's/ state .*//'; ip -o addr show; ip route show table all; "
                  "ip -6 route show table all; resolvectl status --no-pager");
  }

  // `systemctl start` or `stop` of the unit by a user in a fresh login
  // session, at the seat (active, local) or without a terminal (background);
  // polkit decides without asking anybody.
  ProgramResult asUser(const std::string& user, bool atTheSeat, const std::string& verb) {
    const std::string seat = atTheSeat ? "XDG_SEAT=seat0 XDG_SESSION_TYPE=tty " : "";
    return in(seat + "su - " + user + " -c 'loginctl show-session $XDG_SESSION_ID -p Class -p State -p Remote;"
                                      " systemctl --no-ask-password " +
              verb + " wardend.service' </dev/null 2>&1");
  }

  // Everything of ours on the root file system (names only).
  std::string ourFiles() {
    return in("find / -xdev \\( -iname '*halcyra*' -o -iname '*wardend*' -o -iname '*korvane*' -o -iname '*vantri*'"
              " -o -iname '*tessaro*' \\) -print | sort")
        .out;
  }

  // The service's state files with their digests, and the log files' names.
  std::map<std::string, std::string> stateFiles() {
    std::map<std::string, std::string> files;
    std::istringstream lines(in(std::string("cd ") + kStateDir + " && find . -type f | sort").out);
    for (std::string path; std::getline(lines, path);) {
      files[path] = trimmed(in(std::string("cat '") + kStateDir + "/" + path + "'").out);
    }
    return files;
  }

  BootedDebian debian_;
};

TEST_F(InstalledPackageTest, InstallStartStopPolkitUpgradeRemoveAndPurge) {
  const std::string before = network();
  const std::string nothingOfOurs = ourFiles();
  ASSERT_EQ(nothingOfOurs, "/root/debs/" + packageFile(1) + "\n/root/debs/" + packageFile(2) + "\n");

  // A hand install before the package left its state: the package takes it
  // over and keeps it.
  ASSERT_EQ(in(std::string("mkdir -p ") + kStateDir + "/config && cat >" + kStateDir +
               "/config/trusted_networks.yaml <<'EOF'\n"
               "networks:\n"
               "  - name: \"Office\"\n"
               "    gatewayMacs: [\"02:00:5e:00:53:01\"]\n"
               "    dnsServers: [\"192.0.2.53\"]\n"
               "    testHosts: []\n"
               "EOF")
                .exit_code,
            0);
  const std::string handInstalled = output(std::string("cat ") + kStateDir + "/config/trusted_networks.yaml");

  const auto installed = apt(std::string("install ") + kDebsInside + "/" + packageFile(1));
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  EXPECT_EQ(trimmed(output("systemctl is-enabled wardend.service")), "enabled");
  EXPECT_EQ(unitState(), "active");
  EXPECT_EQ(trimmed(output("systemctl show -p Type --value wardend.service")), "notify");
  EXPECT_EQ(output(std::string("cat ") + kStateDir + "/config/trusted_networks.yaml"), handInstalled);
  EXPECT_EQ(trimmed(output("command -v tessaro_ui; command -v vantri-diagnostics; command -v vantri-diagnostics-decrypt")),
            "/usr/bin/tessaro_ui\n/usr/bin/vantri-diagnostics\n/usr/bin/vantri-diagnostics-decrypt");
  EXPECT_EQ(trimmed(output(std::string("readlink -e ") + kPrivateDir + "/nebula " + kPrivateDir + "/nebula-cert")),
            "/usr/bin/nebula\n/usr/bin/nebula-cert");

  ASSERT_EQ(in("systemctl stop wardend.service", 60s).exit_code, 0);
  EXPECT_EQ(unitState(), "inactive");
  EXPECT_EQ(network(), before);

  struct Step {
    std::string name;
    std::string user;
    bool at_the_seat;
    std::string verb;
    bool allowed;
    std::string state_after;
  };
  const Step steps[] = {
      {"bob without a terminal may not start it", "bob", false, "start", false, "inactive"},
      {"alice at the seat may start it", "alice", true, "start", true, "active"},
      {"alice at the seat may not stop it", "alice", true, "stop", false, "active"},
      {"bob without a terminal may not stop it", "bob", false, "stop", false, "active"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const auto asked = asUser(step.user, step.at_the_seat, step.verb);
    for (const std::string& property :
         {std::string(step.at_the_seat ? "Class=user" : "Class=background"), std::string("State=active"),
          std::string("Remote=no")}) {
      EXPECT_NE(asked.out.find(property + "\n"), std::string::npos) << asked.out;
    }
    EXPECT_EQ(asked.exit_code == 0, step.allowed) << asked.out;
    EXPECT_EQ(asked.out.find("Interactive authentication required") == std::string::npos, step.allowed) << asked.out;
    EXPECT_EQ(unitState(), step.state_after);
  }

  // What a user set up must outlive the upgrade: the trusted network of the
  // hand install, the saved request, the logs so far.
  ASSERT_EQ(unitState(), "active");
  ASSERT_EQ(in(std::string("printf 'action: vpn.disconnect\\n' >") + kStateDir + "/config/user_settings_alice.yaml")
                .exit_code,
            0);
  const auto kept = stateFiles();
  ASSERT_TRUE(kept.contains("./config/trusted_networks.yaml"));
  ASSERT_NE(kept.at("./config/trusted_networks.yaml").find("Office"), std::string::npos);
  std::size_t logs = 0;
  for (const auto& [path, content] : kept) logs += path.starts_with("./logs/") ? 1 : 0;
  ASSERT_GT(logs, 0u) << "no log files";
  const std::string firstRun = trimmed(output("systemctl show -p InvocationID --value wardend.service"));

  const auto upgraded = apt(std::string("install ") + kDebsInside + "/" + packageFile(2));
  ASSERT_EQ(upgraded.exit_code, 0) << upgraded.out << upgraded.err;
  EXPECT_EQ(trimmed(output("dpkg-query -W -f '${Version}' halcyra-access")), packageVersion(2));
  EXPECT_EQ(unitState(), "active");
  EXPECT_NE(trimmed(output("systemctl show -p InvocationID --value wardend.service")), firstRun) << "not restarted";
  const auto afterUpgrade = stateFiles();
  for (const auto& [path, content] : kept) {
    SCOPED_TRACE(path);
    const auto found = afterUpgrade.find(path);
    ASSERT_NE(found, afterUpgrade.end());
    // Log files only grow.
    if (path.starts_with("./logs/")) {
      EXPECT_TRUE(found->second.starts_with(content));
    } else {
      EXPECT_EQ(found->second, content);
    }
  }

  const auto removed = apt("remove halcyra-access");
  ASSERT_EQ(removed.exit_code, 0) << removed.out << removed.err;
  EXPECT_EQ(unitState(), "inactive");
  EXPECT_EQ(network(), before);
  EXPECT_EQ(in(std::string("test -f ") + kStateDir + "/config/trusted_networks.yaml").exit_code, 0)
      << "a removal keeps the state";

  const auto purged = apt("purge halcyra-access");
  ASSERT_EQ(purged.exit_code, 0) << purged.out << purged.err;
  EXPECT_EQ(ourFiles(), nothingOfOurs);
  EXPECT_NE(in("dpkg-query -W -f '${Status}' halcyra-access").out, "install ok installed");
  EXPECT_EQ(network(), before);
}

}  // namespace
