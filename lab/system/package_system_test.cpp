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

#include <nlohmann/json.hpp>

#include "diagnostics/bundle/testing_zip.h"
#include "lab/system/booted_debian.h"

namespace {

using namespace lab;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The name dpkg knows the package by; the file name of the .deb is built from it. Several checks
// below, such as the apt and dpkg-query commands, spell the same name out, so a rename has to
// reach those too.
constexpr const char* kPackage = "halcyra-access";
constexpr const char* kPrivateDir = "/usr/lib/halcyra-access";
constexpr const char* kStateDir = "/var/lib/Korvane/Vantri";
// Where the packages wait inside the container.
constexpr const char* kDebsInside = "/root/debs";
// What the diagnostics screen runs on an installed system, with the output
// folder it makes (0700) in the user's cache folder.
constexpr const char* kScreenCommand = "pkexec /usr/lib/halcyra-access/vantri-diagnostics collect --verbose";
// The double quotes belong to the value: it is pasted into scripts, and $HOME is expanded by the
// shell of the user who runs them, not by this program.
constexpr const char* kScreenFolder = "\"$HOME/.cache/Vantri\"";

// Strips newlines and spaces from the end only. Command output ends in a newline, which would
// otherwise break the equality checks; spaces at the front stay.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Turns an error of runProgram into a result with exit code -1 and the message in err, so callers
// need only one check. A caller that reads just out sees an empty string in that case.
ProgramResult run(const std::vector<std::string>& argv, std::chrono::seconds limit = 120s) {
  auto result = runProgram(argv, limit);
  if (!result) return ProgramResult{.exit_code = -1, .out = "", .err = result.error().message()};
  return *result;
}

// Asked of the host's dpkg, because the package under test was built on this machine and carries
// its architecture in the file name and in the Architecture field.
std::string architecture() { return trimmed(run({"dpkg", "--print-architecture"}).out); }

// With a project version of 1.2.3, builds 1 and 2 give 1.2.3+1 and 1.2.3+2. Debian's version
// ordering puts the second above the first, and that is what makes installing build 2 an upgrade
// for apt.
std::string packageVersion(int build) { return std::string(HX_PROJECT_VERSION) + "+" + std::to_string(build); }

// Follows Debian's name_version_architecture.deb pattern, so for version 1.2.3 on amd64 build 1 is
// halcyra-access_1.2.3+1_amd64.deb. The same name is used in the host's package folder and in the
// container.
std::string packageFile(int build) {
  return std::string(kPackage) + "_" + packageVersion(build) + "_" + architecture() + ".deb";
}

std::string packagePath(int build) { return std::string(HX_PACKAGE_DIR) + "/" + packageFile(build); }

// What one line of the package listing says about a path. The link is empty for everything that is
// not a symbolic link.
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
    // Fields are split at white space, so paths are expected to hold no spaces. A line of a file
    // or folder ends after the path, which leaves arrow and target empty; a link goes on with "->"
    // and its target.
    std::istringstream fields(line);
    std::string mode, owner, size, date, time, path, arrow, target;
    fields >> mode >> owner >> size >> date >> time >> path >> arrow >> target;
    // The listing writes ./usr/bin/ for a folder; this makes it /usr/bin. The size check keeps the
    // root entry, which is "./" in the listing, as "/" instead of an empty string.
    if (path.starts_with(".")) path.erase(0, 1);
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    entries[path] = {mode, owner, arrow == "->" ? target : ""};
  }
  return entries;
}

// Asked for one field, dpkg-deb prints its value without the field name. A field the package lacks
// gives an empty string, which then fails the comparison at the caller.
std::string controlField(const std::string& deb, const std::string& field) {
  return trimmed(run({"dpkg-deb", "-f", deb, field}).out);
}

// Unpacks one file to standard output without installing anything. The package and the path are
// passed as $0 and $1, so they need no quoting of their own, and the dot is put in front because
// the archive names its members ./usr/... A missing file gives an empty string, so a search in it
// fails.
std::string fileInPackage(const std::string& deb, const std::string& path) {
  return run({"sh", "-c", "dpkg-deb --fsys-tarfile \"$0\" | tar -xOf - \".$1\"", deb, path}).out;
}

// Splits a control field at its commas: "polkitd, pkexec" becomes "polkitd" and "pkexec". Only
// spaces in front of an item are dropped, and empty text gives no items.
std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> items;
  std::istringstream list(text);
  for (std::string item; std::getline(list, item, ',');) {
    while (item.starts_with(" ")) item.erase(0, 1);
    items.push_back(item);
  }
  return items;
}

// Looks only at the .deb on the host, so unlike the tests of the installed package it needs
// neither root nor a container. The listing is compared with the table in both directions, then
// come the control data, the contents of the files that start something, and lintian last because
// it may take minutes.
TEST(PackageFiles, ListModesControlFieldsAndLintian) {
  const std::string deb = packagePath(1);
  // Everything below reads this one file; stopping here gives one clear message instead of a
  // failure for each check on empty output.
  ASSERT_TRUE(std::filesystem::exists(deb)) << deb;

  struct Row {
    std::string path;
    std::string mode;
    std::string link;
  };
  const std::string lib = kPrivateDir;
  // The complete list of what is not a folder in the package; a new file has to be added here or
  // the second loop reports it. Links are relative to their own folder: ../../bin/nebula seen from
  // /usr/lib/halcyra-access is /usr/bin/nebula, a file this package does not hold itself.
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
      {"/usr/share/polkit-1/actions/ai.korvane.vantri.diagnostics.policy", "-rw-r--r--", ""},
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
    // Collected for the loop after this one, which looks for paths in the package that the table
    // does not name.
    expected.insert(row.path);
    const auto found = entries.find(row.path);
    // Has to stop the test, since the next lines read through the iterator.
    ASSERT_NE(found, entries.end());
    EXPECT_EQ(found->second.mode, row.mode);
    EXPECT_EQ(found->second.owner, "root/root");
    EXPECT_EQ(found->second.link, row.link);
  }
  // The other direction: a file in the package that the table lacks is a failure. Folders need not
  // be listed, but each must belong to root and be writable by root alone.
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
  // Compared as a whole, so another recommended package or another order fails. Both are needed
  // for what the installed tests do: polkitd decides who may start the unit, pkexec runs the
  // diagnostics as root.
  EXPECT_EQ(controlField(deb, "Recommends"), "polkitd, pkexec");
  const auto depends = splitList(controlField(deb, "Depends"));
  const std::set<std::string> names = [&] {
    std::set<std::string> found;
    // Cuts a dependency at its first space, so "libc6 (>= 2.38)" becomes "libc6". Without a
    // version there is no space, find gives npos and substr keeps the whole item.
    for (const auto& dependency : depends) found.insert(dependency.substr(0, dependency.find(' ')));
    return found;
  }();
  // Nebula by name; the rest computed from what the programs load.
  for (const char* name : {"nebula", "libc6", "libqt6widgets6", "libsystemd0", "libssl3"}) {
    EXPECT_TRUE(names.contains(name)) << name << " missing in " << controlField(deb, "Depends");
  }

  // Lists the package's control archive, which the listing of installed files does not include.
  const std::string control = run({"sh", "-c", "dpkg-deb --ctrl-tarfile \"$0\" | tar -tvf -", deb}).out;
  for (const char* script : {"./postinst", "./prerm", "./postrm"}) {
    // The space in front and the newline behind make the whole name match, so ./prerm is not found
    // inside a longer name.
    const auto at = control.find(std::string(" ") + script + "\n");
    ASSERT_NE(at, std::string::npos) << script << " missing: " << control;
    // Goes back to the start of the line the name stands on. On the first line rfind finds no
    // newline and gives npos, and npos + 1 wraps round to 0, which is the right start.
    const auto lineStart = control.rfind('\n', at) + 1;
    EXPECT_EQ(control.substr(lineStart, 10), "-rwxr-xr-x") << script;
  }
  // Exactly one configuration file: dpkg keeps an administrator's changes to such a file over
  // upgrades and leaves it in place until a purge. One more path in the list fails the comparison.
  EXPECT_EQ(run({"sh", "-c", "dpkg-deb --info \"$0\" conffiles", deb}).out, "/etc/xdg/autostart/tessaro_ui.desktop\n");

  // What the entries start must be in the package.
  const std::string unit = fileInPackage(deb, "/lib/systemd/system/wardend.service");
  // The newlines on both sides make it a whole line of the unit. With Type=notify systemd calls
  // the unit active only once the service has reported itself ready, so the "active" checks after
  // an installation mean more than a started process.
  EXPECT_NE(unit.find("\nType=notify\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nExecStart=" + lib + "/wardend\n"), std::string::npos) << unit;
  // Only the end of the line is fixed: the program has to be the last word, with the full path,
  // whatever stands before it.
  EXPECT_NE(fileInPackage(deb, "/etc/xdg/autostart/tessaro_ui.desktop").find(" /usr/bin/tessaro_ui\n"),
            std::string::npos);
  const std::string entry = fileInPackage(deb, "/usr/share/applications/halcyra-access.desktop");
  // The bare name is found through PATH, which works because of the link in /usr/bin; the icon
  // name likewise leads to the SVG in the hicolor theme. Both are in the table above.
  EXPECT_NE(entry.find("\nExec=tessaro_ui\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=halcyra-access\n"), std::string::npos) << entry;
  const std::string action = fileInPackage(deb, "/usr/share/polkit-1/actions/ai.korvane.vantri.diagnostics.policy");
  // pkexec picks the polkit action by this path, so it has to be the one kScreenCommand starts. If
  // they differed, the rules checked next would not apply to the diagnostics screen.
  EXPECT_NE(action.find("<annotate key=\"org.freedesktop.policykit.exec.path\">" + lib + "/vantri-diagnostics</annotate>"),
            std::string::npos)
      << action;
  // Together the three answers let only the user of an active local session through, and without a
  // password. The installed test sees both sides: alice at the seat gets a bundle, bob in a
  // background session gets exit code 127.
  EXPECT_NE(action.find("<allow_any>no</allow_any>"), std::string::npos) << action;
  EXPECT_NE(action.find("<allow_inactive>no</allow_inactive>"), std::string::npos) << action;
  EXPECT_NE(action.find("<allow_active>yes</allow_active>"), std::string::npos) << action;

  const auto start = Clock::now();
  // Gets more time than the default limit of run. If lintian cannot be run at all, the exit code
  // is -1 and the check below fails.
  const auto lint = run({"lintian", "--fail-on", "error", deb}, 280s);
  std::cout << "lintian (" << std::chrono::duration<double>(Clock::now() - start).count() << " s):\n"
            << lint.out << lint.err;
  EXPECT_EQ(lint.exit_code, 0);
  // Error lines start with "E: ". The search with a newline in front misses one at the very start
  // of the output, so the next line looks there.
  EXPECT_EQ(lint.out.find("\nE: "), std::string::npos);
  EXPECT_FALSE(lint.out.starts_with("E: "));
}

// The booted Debian with both packages inside.
class InstalledPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without root, or where the root file system cannot be built for want of it, the test is
    // skipped; any other failure on the way to a booted system fails it.
    if (geteuid() != 0) GTEST_SKIP() << "needs root: boots a container";
    const RootFileSystem root = buildRootFileSystem(HX_ROOTFS_SCRIPT, HX_SYSTEM_PROGRAMS);
    if (root.skipped) GTEST_SKIP() << "needs root: builds a root file system";
    ASSERT_FALSE(root.path.empty()) << root.error;
    // boot answers with the text of an error, and an empty string means that the system is up. The
    // process id in the machine name keeps test programs that run side by side apart.
    ASSERT_EQ(debian_.boot({.root = root.path,
                           .machine_name = "hx-package-" + std::to_string(getpid()),
                           .network_namespace = "",
                           .read_only_binds = {}}),
              "");
    // create_directories returns false for a folder that is already there, so this also checks
    // that the container starts without one.
    ASSERT_TRUE(std::filesystem::create_directories(debian_.hostPath(kDebsInside)));
    for (int build : {1, 2}) {
      std::filesystem::copy_file(packagePath(build), debian_.hostPath(std::string(kDebsInside) + "/" + packageFile(build)));
    }
  }

  void TearDown() override {
    // Runs after a skipped or failed SetUp too, when there may be no container to ask or to power
    // off.
    if (debian_.leader() <= 0) return;
    (void)in("journalctl --sync");
    const std::string journal = in("journalctl -u wardend -o cat --no-pager").out;
    // A report of a sanitizer in the service's journal fails the test even if every step passed.
    // The message shows up to 3000 characters from where the report begins.
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
      const auto at = journal.find(report);
      EXPECT_EQ(at, std::string::npos) << journal.substr(at == std::string::npos ? 0 : at, 3000);
    }
    if (HasFailure()) std::cout << "wardend's journal:\n" << journal;
    debian_.powerOff();
  }

  // Runs a command in the container and leaves the exit code to the caller; meant for commands
  // that may fail.
  ProgramResult in(const std::string& command, std::chrono::seconds limit = 30s) const {
    return debian_.run(command, limit);
  }
  // For commands that have to succeed. A failure is recorded with the command's output, but the
  // test goes on with whatever was printed.
  std::string output(const std::string& command) {
    const auto result = in(command);
    EXPECT_EQ(result.exit_code, 0) << command << ": " << result.out << result.err;
    return result.out;
  }
  // Goes through in and not output, because systemctl is-active ends with a code other than 0 for
  // a unit that is not active, and "inactive" is an expected answer here.
  std::string unitState() { return trimmed(in("systemctl is-active wardend.service").out); }

  // apt as a user runs it, on a package file; timed.
  ProgramResult apt(const std::string& arguments) {
    // The noninteractive frontend and -y keep apt from waiting for an answer nobody gives.
    // Standard error is joined to standard output, so a failed check shows the messages in order.
    const auto start = Clock::now();
    const auto result = in("DEBIAN_FRONTEND=noninteractive apt-get -y " + arguments + " 2>&1", 180s);
    std::cout << "package: apt-get " << arguments << " in "
              << std::chrono::duration<double>(Clock::now() - start).count() << " s\n";
    return result;
  }

  // The machine's network as a program can change it: addresses, links,
  // routes of every table and resolved's view of every link.
  std::string network() {
    // The sed expression cuts each link's line at " state ", so a link that merely goes up or down
    // is no difference, while a link that was added, removed or renamed is. The commands are
    // joined by semicolons, so the exit code that output checks is that of resolvectl.
    return output("ip -o link show | sed 's/ state .*//'; ip -o addr show; ip route show table all; "
                  "ip -6 route show table all; resolvectl status --no-pager");
  }

  // `systemctl start` or `stop` of the unit by a user in a fresh login
  // session, at the seat (active, local) or without a terminal (background);
  // polkit decides without asking anybody.
  ProgramResult asUser(const std::string& user, bool atTheSeat, const std::string& verb) {
    // These variables ask the login for a session at the seat; without them it becomes a
    // background one. The callers do not take this on trust: show-session prints the session's
    // class, and the test compares it.
    const std::string seat = atTheSeat ? "XDG_SEAT=seat0 XDG_SESSION_TYPE=tty " : "";
    // The single quotes leave $XDG_SESSION_ID to the user's own login shell, where it names the
    // new session. The exit code is that of systemctl, the last command.
    return in(seat + "su - " + user + " -c 'loginctl show-session $XDG_SESSION_ID -p Class -p State -p Remote;"
                                      " systemctl --no-ask-password " +
              verb + " wardend.service' </dev/null 2>&1");
  }

  // A shell script run by `user` in a fresh login session, at the seat
  // (active, local) or without a terminal (background).
  ProgramResult asUserScript(const std::string& user, bool atTheSeat, const std::string& script,
                             std::chrono::seconds limit = 120s) {
    // Writing the script to a file spares it another layer of quoting inside su -c. The counter
    // gives each script of a test its own name.
    const std::string inside = "/tmp/hx-script-" + std::to_string(++scripts_) + ".sh";
    // The stream is a temporary that closes at the end of this statement, so the script is
    // completely written before it is run.
    std::ofstream(debian_.hostPath(inside)) << "#!/bin/sh\n" << script << "\n";
    // Root writes the file, but another user has to read and execute it.
    std::filesystem::permissions(debian_.hostPath(inside), std::filesystem::perms(0755));
    const std::string seat = atTheSeat ? "XDG_SEAT=seat0 XDG_SESSION_TYPE=tty " : "";
    // Standard error stays apart from standard output here, unlike in asUser: the callers parse
    // the output as JSON, and a warning mixed into it would break that.
    const auto result = in(seat + "su - " + user + " -c " + inside + " </dev/null", limit);
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
      EXPECT_EQ(result.err.find(report), std::string::npos) << result.err;
    }
    return result;
  }

  // Everything of ours on the root file system (names only).
  std::string ourFiles() {
    // -xdev stays on the root file system, so mounts such as /proc are left out, and -iname
    // ignores case. The two waiting .deb files match as well and are part of the expected list.
    return in("find / -xdev \\( -iname '*halcyra*' -o -iname '*wardend*' -o -iname '*korvane*' -o -iname '*vantri*'"
              " -o -iname '*tessaro*' \\) -print | sort")
        .out;
  }

  // The service's state files with their digests, and the log files' names.
  std::map<std::string, std::string> stateFiles() {
    std::map<std::string, std::string> files;
    // The paths are relative to the state folder, as in ./config/trusted_networks.yaml, and serve
    // as keys. If the folder does not exist, cd fails, find is not run and the map is empty.
    std::istringstream lines(in(std::string("cd ") + kStateDir + " && find . -type f | sort").out);
    for (std::string path; std::getline(lines, path);) {
      // Keeps the content itself, less the newlines and spaces at its end, so the upgrade check
      // can tell whether an older log is the beginning of a newer one.
      files[path] = trimmed(in(std::string("cat '") + kStateDir + "/" + path + "'").out);
    }
    return files;
  }

  BootedDebian debian_;
  int scripts_ = 0;
};

// One life of the package in a single container, where each phase starts from what the one before
// left: installed, stopped, started by a user, upgraded, removed, purged. The phases cannot be
// reordered or run alone.
TEST_F(InstalledPackageTest, InstallStartStopPolkitUpgradeRemoveAndPurge) {
  // Taken before anything is installed; the network has to look exactly like this after the
  // service is stopped, after the removal and after the purge.
  const std::string before = network();
  const std::string nothingOfOurs = ourFiles();
  // Shows that the container starts with nothing but the two packages, so whatever turns up later
  // came from the installation. The purge is measured against the same list.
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
  // Read back from the container, so the comparison after the installation is with the bytes that
  // were really on the disk.
  const std::string handInstalled = output(std::string("cat ") + kStateDir + "/config/trusted_networks.yaml");

  // The argument is a path, so apt takes the local file but still resolves its dependencies. A
  // failure ends the test, as nothing after it would mean anything.
  const auto installed = apt(std::string("install ") + kDebsInside + "/" + packageFile(1));
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  EXPECT_EQ(trimmed(output("systemctl is-enabled wardend.service")), "enabled");
  EXPECT_EQ(unitState(), "active");
  EXPECT_EQ(trimmed(output("systemctl show -p Type --value wardend.service")), "notify");
  EXPECT_EQ(output(std::string("cat ") + kStateDir + "/config/trusted_networks.yaml"), handInstalled);
  EXPECT_EQ(trimmed(output("command -v tessaro_ui; command -v vantri-diagnostics; command -v vantri-diagnostics-decrypt")),
            "/usr/bin/tessaro_ui\n/usr/bin/vantri-diagnostics\n/usr/bin/vantri-diagnostics-decrypt");
  // readlink -e fails unless the target exists, so this also proves that apt brought in the nebula
  // package the links point to.
  EXPECT_EQ(trimmed(output(std::string("readlink -e ") + kPrivateDir + "/nebula " + kPrivateDir + "/nebula-cert")),
            "/usr/bin/nebula\n/usr/bin/nebula-cert");

  // Stopping gets more than the usual 30 seconds. The comparison of the network two lines below
  // needs the service to have finished cleaning up.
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
  // The order matters: each row starts from the state the row before left. The unit is inactive at
  // first, bob's refused start leaves it so, alice's start makes it active, and both refused stops
  // have to leave it active.
  const Step steps[] = {
      {"bob without a terminal may not start it", "bob", false, "start", false, "inactive"},
      {"alice at the seat may start it", "alice", true, "start", true, "active"},
      {"alice at the seat may not stop it", "alice", true, "stop", false, "active"},
      {"bob without a terminal may not stop it", "bob", false, "stop", false, "active"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const auto asked = asUser(step.user, step.at_the_seat, step.verb);
    // Makes sure the session was of the intended kind; otherwise a refusal could come from a login
    // that went wrong and not from the polkit rule.
    for (const std::string& property :
         {std::string(step.at_the_seat ? "Class=user" : "Class=background"), std::string("State=active"),
          std::string("Remote=no")}) {
      EXPECT_NE(asked.out.find(property + "\n"), std::string::npos) << asked.out;
    }
    // The code and the message have to agree: an allowed request ends with 0 and without the
    // message, a refused one has both a failure and polkit's reason for it.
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
  // The state right before the upgrade, taken while the service runs, so the logs may have grown
  // by the time they are compared.
  const auto kept = stateFiles();
  ASSERT_TRUE(kept.contains("./config/trusted_networks.yaml"));
  ASSERT_NE(kept.at("./config/trusted_networks.yaml").find("Office"), std::string::npos);
  // At least one log has to exist, or the check that logs survive the upgrade would pass without
  // having compared any.
  std::size_t logs = 0;
  for (const auto& [path, content] : kept) logs += path.starts_with("./logs/") ? 1 : 0;
  ASSERT_GT(logs, 0u) << "no log files";
  // systemd gives a unit a new invocation id at each start. Being active before and after the
  // upgrade would not show whether the old process is still the one running.
  const std::string firstRun = trimmed(output("systemctl show -p InvocationID --value wardend.service"));

  const auto upgraded = apt(std::string("install ") + kDebsInside + "/" + packageFile(2));
  ASSERT_EQ(upgraded.exit_code, 0) << upgraded.out << upgraded.err;
  EXPECT_EQ(trimmed(output("dpkg-query -W -f '${Version}' halcyra-access")), packageVersion(2));
  EXPECT_EQ(unitState(), "active");
  EXPECT_NE(trimmed(output("systemctl show -p InvocationID --value wardend.service")), firstRun) << "not restarted";
  const auto afterUpgrade = stateFiles();
  // Goes over the files from before the upgrade: each has to be there still, while new ones are
  // allowed.
  for (const auto& [path, content] : kept) {
    SCOPED_TRACE(path);
    const auto found = afterUpgrade.find(path);
    ASSERT_NE(found, afterUpgrade.end());
    // Log files only grow; the heartbeat is the new process's.
    if (path.starts_with("./logs/")) {
      // The old content has to be the beginning of the new one, so a log that was cut or started
      // afresh is a failure.
      EXPECT_TRUE(found->second.starts_with(content));
    } else if (path.starts_with("./health/")) {
      // The heartbeat file is rewritten, so its old content cannot be expected; the process id in
      // it has to be the main process systemd reports for the restarted unit.
      EXPECT_NE(found->second.find("\"pid\": " + trimmed(output("systemctl show -p MainPID --value wardend.service"))),
                std::string::npos)
          << found->second;
    } else {
      EXPECT_EQ(found->second, content);
    }
  }

  const auto removed = apt("remove halcyra-access");
  ASSERT_EQ(removed.exit_code, 0) << removed.out << removed.err;
  EXPECT_EQ(unitState(), "inactive");
  EXPECT_EQ(network(), before);
  // Removing and purging differ in just this: the settings stay after the first, and the
  // comparison of ourFiles below shows them gone after the second, the one from before the
  // installation included.
  EXPECT_EQ(in(std::string("test -f ") + kStateDir + "/config/trusted_networks.yaml").exit_code, 0)
      << "a removal keeps the state";

  const auto purged = apt("purge halcyra-access");
  ASSERT_EQ(purged.exit_code, 0) << purged.out << purged.err;
  EXPECT_EQ(ourFiles(), nothingOfOurs);
  // Uses in, because dpkg-query may fail for a package that is gone; the test asks only that it is
  // no longer reported as installed.
  EXPECT_NE(in("dpkg-query -W -f '${Status}' halcyra-access").out, "install ok installed");
  EXPECT_EQ(network(), before);
}


// What the diagnostics screen runs on an installed system, as the user of an
// active local session: without a bundle key a plain refusal at once; with
// the deployment's key a bundle that holds the service's evidence and
// decrypts with that key; and nothing of that user's (a link at the
// bundle's name, a folder or a settings file of someone else's, their
// environment) makes root read or write anywhere else. A user with only a
// background session is refused.
TEST_F(InstalledPackageTest, DiagnosticsFromTheScreenHoldTheServicesEvidenceAndNothingMore) {
  const auto installed = apt(std::string("install ") + kDebsInside + "/" + packageFile(1));
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  ASSERT_EQ(unitState(), "active");
  const std::string state = kStateDir;
  // The service's state as a connection leaves it, with secrets in it.
  ASSERT_EQ(in("cd " + state + "/config && umask 077 && printf 'pki:\\n  ca: CA\\n  key: PLANTEDKEYMATERIAL\\n"
               "tun:\\n  dev: halcyra0\\n' >config.yaml && printf 'action: vpn.connect\\nrefresh_token: PLANTEDTOKEN\\n'"
               " >user_settings_alice.yaml && printf '{\"v4Source\": \"static\", \"v4Servers\": [\"192.0.2.53\"]}'"
               " >previous_dns_alice_eth0.json && nft add table inet hx_diag_test")
                .exit_code,
            0);
  // A file only root can read or write. Its content, owner and mode are compared again after the
  // run with planted links.
  ASSERT_EQ(in("printf precious >/etc/hx-victim && chmod 0600 /etc/hx-victim").exit_code, 0);
  ASSERT_EQ(asUserScript("bob", false,
                         "mkdir -p -m 0700 \"$HOME/.cache/Vantri\" && mkdir -m 0777 /tmp/hx-bob-drop &&"
                         " chmod 0777 /tmp/hx-bob-drop && umask 077 && echo '{\"pingTargetA\": \"192.0.2.77\"}'"
                         " >\"$HOME/hx-settings.json\"")
                .exit_code,
            0);
  const std::string servicePid = trimmed(output("systemctl show -p MainPID --value wardend.service"));
  // mkdir sets the mode only on a folder it creates and accepts one that exists, so the script can
  // be repeated. With exec the script's exit code is that of pkexec.
  const std::string screenRun = std::string("mkdir -p -m 0700 ") + kScreenFolder + "\nexec " + kScreenCommand +
                                " --output=" + kScreenFolder;
  const std::string aliceFolder = "/home/alice/.cache/Vantri";
  // ls -A lists names that begin with a dot as well, so a hidden temporary file left behind would
  // show.
  auto folderList = [&](const std::string& folder) { return in("ls -A '" + folder + "'").out; };

  // No key yet: said at once, with where an administrator puts one.
  const auto refusedStart = Clock::now();
  const auto noKey = asUserScript("alice", true, screenRun);
  const double refusedAfter = std::chrono::duration<double>(Clock::now() - refusedStart).count();
  EXPECT_EQ(noKey.exit_code, 1) << noKey.out << noKey.err;
  // With false as the last argument a parse error gives a discarded value and no exception;
  // is_object then turns broken output into a normal test failure that prints it.
  const auto noKeyResult = nlohmann::json::parse(noKey.out, nullptr, false);
  ASSERT_TRUE(noKeyResult.is_object()) << noKey.out << noKey.err;
  const std::string noKeyText = noKeyResult.value("error", "");
  EXPECT_TRUE(noKeyText.starts_with("this installation has no key for diagnostics bundles yet: an administrator puts"))
      << noKeyText;
  EXPECT_NE(noKeyText.find(state + "/config/diag_encrypt.pem"), std::string::npos) << noKeyText;
  // The refusal comes before anything is written: the folder made by the script stays empty.
  EXPECT_EQ(folderList(aliceFolder), "");
  std::cout << "diagnostics: no-key refusal on the installed system in " << refusedAfter << " s\n";

  // The deployment's key, put in place by an administrator.
  char scratchPattern[] = "/tmp/hx-diag-keys.XXXXXX";
  // mkdtemp writes the chosen name into the array, which is why the pattern is not a constant
  // string. The folder it makes is open to its owner only, which suits the private key kept there.
  ASSERT_NE(mkdtemp(scratchPattern), nullptr);
  const std::filesystem::path scratch = scratchPattern;
  // The key pair is made on the host and only the public half goes into the container. That the
  // bundles can be read at all shows they were encrypted with the key put in place below.
  ASSERT_EQ(run({HX_DECRYPT_BINARY, "keygen", "--bits", "2048", "--private", (scratch / "private.pem").string(),
                 "--public", (scratch / "public.pem").string()})
                .exit_code,
            0);
  std::filesystem::copy_file(scratch / "public.pem", debian_.hostPath(state + "/config/diag_encrypt.pem"));
  ASSERT_EQ(in("chmod 0644 " + state + "/config/diag_encrypt.pem").exit_code, 0);

  // The bundle of a run: decrypted with the test's key and read back.
  int bundles = 0;
  // Each call numbers its copy, because copy_file does not overwrite an existing file. Decryption
  // runs on the host; the result maps the name of each entry in the zip to its bytes.
  auto readBundle = [&](const std::string& inside) {
    const std::filesystem::path copy = scratch / ("bundle-" + std::to_string(++bundles) + ".vtdiag");
    std::filesystem::copy_file(debian_.hostPath(inside), copy);
    const std::filesystem::path zip = copy.string() + ".zip";
    const auto decrypted = run({HX_DECRYPT_BINARY, "decrypt", "--key", (scratch / "private.pem").string(),
                                copy.string(), "--output", zip.string()});
    EXPECT_EQ(decrypted.exit_code, 0) << decrypted.out << decrypted.err;
    return diag::bundle::testing::readZipEntries(zip.string());
  };
  // Gives the path only if the output is a JSON object that reports success, and an empty string
  // otherwise, so the callers' checks on the path fail as well.
  auto bundlePath = [](const ProgramResult& result) {
    const auto json = nlohmann::json::parse(result.out, nullptr, false);
    return json.is_object() && json.value("success", false) ? json.value("bundlePath", "") : std::string();
  };
  // Finds entries whose names end in something the test cannot know, such as a date. The map is
  // sorted, so lower_bound stops at the first name with the prefix if there is one; if that name
  // does not begin with it, none does and the result is empty.
  auto entryStartingWith = [](const std::map<std::string, std::string>& entries, const std::string& prefix) {
    const auto found = entries.lower_bound(prefix);
    return found != entries.end() && found->first.starts_with(prefix) ? found->second : std::string();
  };

  const auto collectStart = Clock::now();
  const auto collected = asUserScript("alice", true, screenRun);
  const double collectedIn = std::chrono::duration<double>(Clock::now() - collectStart).count();
  ASSERT_EQ(collected.exit_code, 0) << collected.out << collected.err;
  const std::string first = bundlePath(collected);
  ASSERT_TRUE(first.starts_with(aliceFolder + "/VT_Acc_")) << collected.out;
  ASSERT_TRUE(first.ends_with(".vtdiag")) << first;
  std::cout << "diagnostics: bundle of the installed system collected in " << collectedIn << " s\n";
  // The collection runs as root, yet the finished bundle has to belong to alice, readable by her
  // alone, and has to be a real file and no link.
  EXPECT_EQ(trimmed(output("stat -c '%U %a %F' '" + first + "'")), "alice 600 regular file");
  {
    const auto entries = readBundle(first);
    ASSERT_FALSE(entries.empty());
    EXPECT_NE(entryStartingWith(entries, "app/logs/Vantri Supervisor-").find("starting (build"), std::string::npos);
    // The count before at avoids an exception for a missing entry; the checks that follow then
    // fail on an empty string. The same pattern is used for the ruleset and the journal.
    const std::string config = entries.count("app/config/config.yaml") ? entries.at("app/config/config.yaml") : "";
    // The whole pki block is replaced by the marker, while the tun setting planted beside it
    // stays, so the file is still of use.
    EXPECT_NE(config.find("pki: \"<--redacted-->\""), std::string::npos) << config;
    EXPECT_NE(config.find("dev: halcyra0"), std::string::npos) << config;
    EXPECT_EQ(entries.count("app/config/user_settings_alice.yaml"), 1u);
    EXPECT_EQ(entries.count("app/config/previous-dns/previous_dns_alice_eth0.json"), 1u);
    const std::string ruleset =
        entries.count("linux/firewall/nft-ruleset.txt") ? entries.at("linux/firewall/nft-ruleset.txt") : "";
    // The table planted at the start has to be in the listing, which shows that the ruleset was
    // really read with root's rights in this container.
    EXPECT_NE(ruleset.find("table inet hx_diag_test"), std::string::npos) << ruleset;
    EXPECT_EQ(ruleset.find("ERROR:"), std::string::npos) << ruleset;
    const std::string journal =
        entries.count("linux/journal/supervisor.txt") ? entries.at("linux/journal/supervisor.txt") : "";
    EXPECT_NE(journal.find("Halcyra Access supervisor service"), std::string::npos) << journal;
    const auto heartbeat = nlohmann::json::parse(entryStartingWith(entries, "app/health/supervisor-heartbeat.json"),
                                                 nullptr, false);
    ASSERT_TRUE(heartbeat.is_object());
    // Ties the heartbeat in the bundle to the service running now, as systemd reports its process.
    EXPECT_EQ(std::to_string(heartbeat.value("pid", 0)), servicePid);
    EXPECT_FALSE(heartbeat.value("state", "").empty());
    EXPECT_TRUE(heartbeat.contains("stateChangedAt"));
    const auto summary = nlohmann::json::parse(entryStartingWith(entries, "diagnostic-summary.json"), nullptr, false);
    ASSERT_TRUE(summary.is_object());
    // Through pkexec the program runs as root, but the summary has to name the user who asked.
    EXPECT_EQ(summary.value("username", ""), "alice");
    // Looks for the planted key and token in every entry and not only in the two files they were
    // written to, since a log or a command's output could carry them as well.
    for (const auto& [name, bytes] : entries) {
      SCOPED_TRACE(name);
      EXPECT_EQ(bytes.find("PLANTEDKEYMATERIAL"), std::string::npos);
      EXPECT_EQ(bytes.find("PLANTEDTOKEN"), std::string::npos);
    }
  }
  // Keeps "VT_Acc_" and the seven characters after it. The links below add an underscore, a time
  // and the ending, so they meet the next bundle's name only if this part is the same from run to
  // run.
  const std::string stem = std::filesystem::path(first).filename().string().substr(0, std::string("VT_Acc_").size() + 7);

  // Links at the names of the next minute and a half, to a file of root's
  // and to a name root could create: passed over, and the bundle gets a
  // name of its own.
  const auto planted = asUserScript(
      "alice", true,
      "d=\"$HOME/.cache/Vantri\"; for i in $(seq 0 90); do if [ $((i % 2)) = 0 ]; then t=/etc/hx-victim;"
      " else t=/root/hx-planted; fi; ln -s \"$t\" \"$d/" + stem + "_$(date -d \"+$i sec\" +%Y%m%d_%H%M%S).vtdiag\";"
      " done\n" + screenRun);
  ASSERT_EQ(planted.exit_code, 0) << planted.out << planted.err;
  const std::string second = bundlePath(planted);
  // The ending _2 proves that the planted links were met: the plain name was taken, and the bundle
  // went to a new one.
  EXPECT_TRUE(second.ends_with("_2.vtdiag")) << second;
  EXPECT_EQ(trimmed(output("stat -c '%U %a %F' '" + second + "'")), "alice 600 regular file");
  // cat prints "precious" without a newline and stat adds " root 600" to the same line, so one
  // comparison covers content, owner and mode.
  EXPECT_EQ(trimmed(output("cat /etc/hx-victim; stat -c ' %U %a' /etc/hx-victim")), "precious root 600");
  EXPECT_NE(in("test -e /root/hx-planted").exit_code, 0);
  EXPECT_FALSE(readBundle(second).empty());
  // Removes only the links; the bundles collected so far stay in the folder.
  ASSERT_EQ(in("find " + aliceFolder + " -type l -delete").exit_code, 0);

  // Folders of others, whatever the path that leads there.
  ASSERT_EQ(asUserScript("alice", true, "ln -s /tmp/hx-bob-drop \"$HOME/drop\"").exit_code, 0);
  // Compared after the refused runs, one of which names the service's own folder as its output.
  const std::string configBefore = folderList(state + "/config");
  // The error is the beginning of the expected message, so a row can leave the rest open, as the
  // one for bob's private folder does.
  struct Refusal {
    std::string name;
    std::string folder;
    std::string error;
  };
  const Refusal refusals[] = {
      {"bob's private folder", "/home/bob/.cache/Vantri", "output folder /home/bob/.cache/Vantri"},
      {"bob's folder open to all", "/tmp/hx-bob-drop", "output folder /tmp/hx-bob-drop belongs to another user"},
      {"alice's link to bob's folder", "/home/alice/drop", "output folder /home/alice/drop belongs to another user"},
      {"the service's own folder", state + "/config", "output folder " + state + "/config: permission denied"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    // Calls the program without the mkdir of screenRun, so the folder it is given is taken exactly
    // as it stands.
    const auto refused = asUserScript("alice", true, std::string(kScreenCommand) + " --output=" + refusal.folder);
    EXPECT_EQ(refused.exit_code, 1) << refused.out << refused.err;
    const auto json = nlohmann::json::parse(refused.out, nullptr, false);
    ASSERT_TRUE(json.is_object()) << refused.out << refused.err;
    EXPECT_TRUE(json.value("error", "").starts_with(refusal.error)) << refused.out;
  }
  EXPECT_EQ(folderList("/home/bob/.cache/Vantri"), "");
  EXPECT_EQ(folderList("/tmp/hx-bob-drop"), "");
  EXPECT_EQ(folderList(state + "/config"), configBefore);

  // The caller's environment reaches nothing: not bob's settings file, not a
  // data folder of alice's, not her programs, not another console user.
  const auto dressed = asUserScript(
      "alice", true,
      "mkdir -p \"$HOME/fake/Korvane/Vantri/logs\" \"$HOME/bin\" && echo FAKELOG >\"$HOME/fake/Korvane/Vantri/logs/"
      "fake.log\" && printf '#!/bin/sh\\necho FAKENFT\\n' >\"$HOME/bin/nft\" && chmod 0755 \"$HOME/bin/nft\"\n"
      "export VANTRI_DIAGNOSTICS_SETTINGS=/home/bob/hx-settings.json PROGRAMDATA=\"$HOME/fake\""
      " PATH=\"$HOME/bin:$PATH\" VANTRI_CONSOLE_USER=bob TMPDIR=\"$HOME\"\n" + screenRun);
  ASSERT_EQ(dressed.exit_code, 0) << dressed.out << dressed.err;
  {
    const auto entries = readBundle(bundlePath(dressed));
    ASSERT_FALSE(entries.empty());
    // A ping to the default target shows that the settings file named in alice's environment was
    // not used; bob's would have set another address.
    EXPECT_EQ(entries.count("network-tests/ping-8.8.8.8.txt"), 1u) << "the public defaults, not bob's settings";
    EXPECT_EQ(entries.count("app/logs/fake.log"), 0u);
    EXPECT_FALSE(entryStartingWith(entries, "app/logs/Vantri Supervisor-").empty());
    EXPECT_EQ(entries.count("app/config/user_settings_alice.yaml"), 1u) << "the console's user, not bob";
    // Each marker stands for one way in: the address for bob's settings file, FAKENFT for the nft
    // program in alice's PATH, FAKELOG for the log in her own data folder.
    for (const auto& [name, bytes] : entries) {
      SCOPED_TRACE(name);
      EXPECT_EQ(bytes.find("192.0.2.77"), std::string::npos);
      EXPECT_EQ(bytes.find("FAKENFT"), std::string::npos);
      EXPECT_EQ(bytes.find("FAKELOG"), std::string::npos);
    }
  }

  // The bundle never leaves root's hands in the clear.
  const auto plain = asUserScript("alice", true, std::string(kScreenCommand) + " --no-encrypt --output=" + kScreenFolder);
  // A refused option ends with 2, unlike the 1 of a run that could not use its key or folder.
  EXPECT_EQ(plain.exit_code, 2) << plain.out << plain.err;
  EXPECT_NE(plain.err.find("--no-encrypt is refused when collecting for alice through pkexec"), std::string::npos)
      << plain.err;
  // grep -c prints 0 but ends with 1 when nothing matches, so the printed count is compared and
  // the exit code left alone.
  EXPECT_EQ(in("ls " + aliceFolder + " | grep -c zip").out, "0\n");

  // Without a session at the seat, polkit says no.
  const auto background = asUserScript("bob", false, screenRun);
  // pkexec ends with 127 when the authorization is refused. The empty output shows that the
  // program itself did not run, as it would have printed its JSON result.
  EXPECT_EQ(background.exit_code, 127) << background.out << background.err;
  EXPECT_EQ(background.out, "");
  EXPECT_NE(background.err.find("Not authorized"), std::string::npos) << background.err;
  EXPECT_EQ(folderList("/home/bob/.cache/Vantri"), "");

  // The service's heartbeat, as root reads it; a user cannot see it.
  const auto health = in("vantri-diagnostics health");
  EXPECT_EQ(health.exit_code, 0) << health.out << health.err;
  EXPECT_TRUE(health.out.starts_with(state + "/health/supervisor-heartbeat.json age=")) << health.out;
  const auto userHealth = asUserScript("alice", true, "vantri-diagnostics health");
  EXPECT_EQ(userHealth.exit_code, 1);
  // Run directly and not through pkexec, the program has only alice's rights, and the state
  // folder's permissions keep her from the file root has just read.
  EXPECT_NE(userHealth.err.find("supervisor-heartbeat.json: permission denied"), std::string::npos) << userHealth.err;
  std::filesystem::remove_all(scratch);
}

}  // namespace
