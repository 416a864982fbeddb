/*
 * Builds a working Slurm cluster out of child processes and takes it down again. start() checks
 * for the programs, prepares a folder with key, ports and configuration, then launches munged,
 * slurmctld and slurmd in that order and polls until the node is idle; an empty string means
 * success. spawn() records the children in daemons_, which start() polls for early exits and
 * stop() walks backwards. The error text comes from log files under dir_, so it has to be read
 * before stop() removes that folder.
 */
#include "slurm_cluster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "farm/process.h"

namespace ldw_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A TCP port on 127.0.0.1 that nothing listens on now. The kernel picks it from its ephemeral
// range, which keeps two clusters of two test runs apart.
int free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  // Stays -1 when bind or getsockname fails. On success getsockname has replaced the requested
  // port 0 in `a` with the one the kernel chose.
  int port = -1;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

// The first executable match in PATH order, or an empty string when there is none.
std::string find_program(const std::string& name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // Daemons are often installed in sbin folders that an ordinary user's PATH leaves out.
  path += ":/usr/sbin:/sbin:/usr/local/sbin";
  std::stringstream dirs(path);
  for (std::string d; std::getline(dirs, d, ':');) {
    // An empty entry would turn the path into a bare name, looked up in the current folder.
    if (d.empty()) continue;
    fs::path p = fs::path(d) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return {};
}

// With lines = 25, a file of 30 lines is printed from index 5 and a file of 10 from index 0. Sizes
// are compared before subtracting because an unsigned difference would wrap round for the short
// file.
std::string tail(const fs::path& file, std::size_t lines) {
  std::ifstream in(file);
  if (!in) return "(no " + file.filename().string() + ")\n";
  std::vector<std::string> all;
  for (std::string l; std::getline(in, l);)
    all.push_back(l);
  std::string out;
  for (std::size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i)
    out += "  " + all[i] + "\n";
  return out;
}

}  // namespace

std::string slurm_cluster::failure(const std::string& why) const {
  return "the test's Slurm cluster did not start: " + why + "\n" + logs();
}

std::string slurm_cluster::logs() const {
  std::string text;
  // dir_ is empty until mkdtemp succeeds, so a failure before that carries no logs.
  if (dir_.empty()) return text;
  for (const char* log :
       {"munged.log", "munged.out", "slurmctld.log", "slurmctld.out", "slurmd.log", "slurmd.out"}) {
    // The .log files are written by the daemons themselves; the .out files are the output spawn()
    // redirects, which also catches what a daemon prints before its log is open.
    fs::path p = dir_ / "log" / log;
    if (fs::exists(p)) text += "--- " + p.string() + "\n" + tail(p, 25);
  }
  return text;
}

// An empty result means that the fork succeeded, not that the program runs: a failed execv ends
// the child with status 127, which start() notices later through running().
std::string slurm_cluster::spawn(const std::string& name, const std::vector<std::string>& argv) {
  const std::string out = (dir_ / "log" / (name + ".out")).string();
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Taken before the fork so that the child can compare. If the parent dies before prctl takes
  // effect, no death signal comes, and the changed parent id is the one sign of it.
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return "cannot start " + argv[0] + ": " + std::strerror(errno);
  if (pid == 0) {
    // A test killed before it could stop the daemons (a time-out, a crash) takes them with it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    int in = ::open("/dev/null", O_RDONLY);
    int log = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || log < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  daemons_.push_back({name, pid});
  return {};
}

// waitpid gives 0 while the child runs. Once it has exited, this call reaps it, and later calls
// get -1, which also counts as not running. The check on pid matters because waitpid reads 0 and
// negative values as groups of children.
bool slurm_cluster::running(const daemon& d) {
  if (d.pid <= 0) return false;
  int status = 0;
  return ::waitpid(d.pid, &status, WNOHANG) == 0;
}

std::string slurm_cluster::start() {
  const std::string munged = find_program("munged"), slurmctld = find_program("slurmctld"),
                    slurmd = find_program("slurmd");
  for (const auto& [name, path] :
       {std::pair{"munged", munged}, {"slurmctld", slurmctld}, {"slurmd", slurmd}})
    if (path.empty())
      return failure(std::string(name) +
                     " is not installed (scripts/bootstrap installs slurm-wlm and munge)");
  for (const char* client : {"sbatch", "squeue", "scancel", "sinfo"})
    if (find_program(client).empty())
      return failure(std::string(client) + " is not installed (slurm-client)");

  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char templ[] = "/tmp/ldwarp-slurm-XXXXXX";
  if (!::mkdtemp(templ)) return failure(std::string("mkdtemp: ") + std::strerror(errno));
  dir_ = templ;
  // munged wants every folder above its socket searchable by all, and its key readable by it alone.
  ::chmod(dir_.c_str(), 0711);
  for (const auto& [sub, mode] :
       {std::pair{"munge", 0700}, {"run", 0755}, {"state", 0700}, {"spool", 0755}, {"log", 0755}})
    if (::mkdir((dir_ / sub).c_str(), mode_t(mode)) != 0)
      return failure("mkdir " + (dir_ / sub).string() + ": " + std::strerror(errno));
  const fs::path key = dir_ / "munge" / "munge.key";
  {
    std::ifstream random("/dev/urandom", std::ios::binary);
    std::string bytes(1024, '\0');
    random.read(bytes.data(), std::streamsize(bytes.size()));
    // The temporary stream closes at the end of this statement, so the key is on disk before its
    // mode drops to read-only.
    std::ofstream(key, std::ios::binary) << bytes;
    ::chmod(key.c_str(), 0400);
  }
  const int ctld_port = free_port();
  int slurmd_port = free_port();
  while (slurmd_port == ctld_port)
    slurmd_port = free_port();
  if (ctld_port <= 0 || slurmd_port <= 0) return failure("no free TCP port on 127.0.0.1");

  // The zeroed last byte, which gethostname is not given, keeps the name terminated even if it is
  // cut short.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  std::string hostname = host;
  // "node7.lan" becomes "node7"; without a dot, find gives npos and the whole name stays.
  hostname = hostname.substr(0, hostname.find('.'));

  // munged's --socket and AuthInfo in slurm.conf both use this path; if they differed, the Slurm
  // daemons could not authenticate.
  const std::string d = dir_.string(), socket = d + "/run/munge.sock";
  const fs::path conf = dir_ / "slurm.conf";
  {
    // The block closes and flushes the file before a daemon reads it.
    std::ofstream c(conf);
    // proctrack/linuxproc and task/none need no cgroups, which a container may not delegate;
    // without accounting there is no slurmdbd to run.
    c << "ClusterName=ldwtest\n"
      << "SlurmctldHost=" << hostname << "(127.0.0.1)\n"
      << "SlurmctldPort=" << ctld_port << "\n"
      << "SlurmdPort=" << slurmd_port << "\n"
      << "SlurmUser=root\nSlurmdUser=root\n"
      << "AuthType=auth/munge\nCredType=cred/munge\n"
      << "AuthInfo=socket=" << socket << "\n"
      << "StateSaveLocation=" << d << "/state\n"
      << "SlurmdSpoolDir=" << d << "/spool\n"
      << "SlurmctldPidFile=" << d << "/run/slurmctld.pid\n"
      << "SlurmdPidFile=" << d << "/run/slurmd.pid\n"
      << "SlurmctldLogFile=" << d << "/log/slurmctld.log\n"
      << "SlurmdLogFile=" << d << "/log/slurmd.log\n"
      << "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
      << "JobAcctGatherType=jobacct_gather/none\n"
      << "AccountingStorageType=accounting_storage/none\nJobCompType=jobcomp/none\n"
      << "MpiDefault=none\nSwitchType=switch/none\n"
      << "SelectType=select/cons_tres\nSelectTypeParameters=CR_CPU\n"
      << "SchedulerType=sched/builtin\n"
      << "ReturnToService=2\nSlurmdTimeout=60\nMinJobAge=600\n"
      << "NodeName=ldwnode NodeAddr=127.0.0.1 NodeHostname=" << hostname
      << " CPUs=4 RealMemory=1000 State=UNKNOWN\n"
      << "PartitionName=farm Nodes=ldwnode Default=YES MaxTime=INFINITE State=UP\n";
    if (!c) return failure("cannot write " + conf.string());
  }
  ::setenv("SLURM_CONF", conf.c_str(), 1);

  if (std::string e =
          spawn("munged",
                {munged, "--foreground", "--socket=" + socket, "--key-file=" + key.string(),
                 "--pid-file=" + d + "/run/munged.pid", "--seed-file=" + d + "/munge/munged.seed",
                 "--log-file=" + d + "/log/munged.log"});
      !e.empty())
    return failure(e);
  // Up to 100 waits of 100 ms. munged is the sole entry in daemons_ here, so back() is munged.
  // Slurm's daemons start after its socket exists because they authenticate through it.
  for (int i = 0; i < 100 && !fs::exists(socket); ++i) {
    if (!running(daemons_.back())) return failure("munged exited");
    std::this_thread::sleep_for(100ms);
  }
  if (!fs::exists(socket)) return failure("munged made no socket in 10 s");

  if (std::string e = spawn("slurmctld", {slurmctld, "-D", "-i", "-f", conf.string()}); !e.empty())
    return failure(e);
  // The name after -N has to match NodeName in slurm.conf.
  if (std::string e = spawn("slurmd", {slurmd, "-D", "-N", "ldwnode", "-f", conf.string()});
      !e.empty())
    return failure(e);

  std::string state;
  // A failing sinfo is not an error here, since slurmctld may not answer yet; a daemon that has
  // exited ends the wait at once. The last state seen is kept for the time-out message.
  for (int i = 0; i < 300; ++i) {
    for (const daemon& dm : daemons_)
      if (!running(dm)) return failure(dm.name + " exited");
    ldw::result<ldw::program_output> info =
        ldw::run_program({"sinfo", "--noheader", "--nodes=ldwnode", "--format=%T"});
    if (info && info->exit_code == 0) {
      state = info->out.substr(0, info->out.find('\n'));
      if (state == "idle") return {};
    }
    std::this_thread::sleep_for(100ms);
  }
  return failure("the node did not become idle in 30 s (last state \"" + state + "\")");
}

// Jobs are cancelled while slurmctld can still act on it. Clearing daemons_ makes a second call,
// such as the destructor's, return at once.
void slurm_cluster::stop() {
  if (daemons_.empty()) return;
  // Jobs a failed test left behind would keep slurmstepd processes running.
  ldw::run_program({"scancel", "--partition=farm"});
  // Gives the queue about 10 s to empty; a failing squeue ends the wait too, as there is no
  // controller left to ask.
  for (int i = 0; i < 50; ++i) {
    ldw::result<ldw::program_output> q = ldw::run_program({"squeue", "--noheader"});
    if (!q || q->exit_code != 0 || q->out.empty()) break;
    std::this_thread::sleep_for(200ms);
  }
  // Reverse start order, so munged outlives the daemons that authenticate through it.
  for (auto it = daemons_.rbegin(); it != daemons_.rend(); ++it) {
    // A child that has exited is reaped by this check and gets no signal; its process id may by
    // then belong to something else.
    if (!running(*it)) continue;
    ::kill(it->pid, SIGTERM);
    bool gone = false;
    // 150 waits of 100 ms give a daemon 15 s to end before SIGKILL.
    for (int i = 0; i < 150 && !gone; ++i) {
      int status = 0;
      gone = ::waitpid(it->pid, &status, WNOHANG) == it->pid;
      if (!gone) std::this_thread::sleep_for(100ms);
    }
    if (!gone) {
      ::kill(it->pid, SIGKILL);
      int status = 0;
      ::waitpid(it->pid, &status, 0);
    }
  }
  daemons_.clear();
  if (!keep_ && !dir_.empty()) {
    // The error_code form reports a failed removal without throwing, which matters because the
    // destructor calls stop().
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

}  // namespace ldw_test
