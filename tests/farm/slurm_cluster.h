// A one-node Slurm cluster that a test starts for itself: munged, slurmctld and slurmd as the
// test's own child processes, on 127.0.0.1 and free ports, with their configuration, state, munge
// key, sockets and logs in a temporary folder. Nothing system-wide is read or changed; clients find
// the cluster through SLURM_CONF, which start() sets in this process's environment.
#ifndef TESTS_FARM_SLURM_CLUSTER_H
#define TESTS_FARM_SLURM_CLUSTER_H

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ldw_test {

class slurm_cluster {
 public:
  slurm_cluster() = default;
  slurm_cluster(const slurm_cluster&) = delete;
  slurm_cluster& operator=(const slurm_cluster&) = delete;
  ~slurm_cluster() { stop(); }

  // Starts the daemons and waits until the node takes jobs. Empty when it does; otherwise why it
  // did not, with the daemons' logs.
  std::string start();
  // Cancels what is left in the queue and stops the daemons, each by its process id.
  void stop();
  // The last lines of every daemon's log.
  std::string logs() const;
  const std::filesystem::path& folder() const { return dir_; }
  // Keeps the folder (for a failed test's logs) instead of removing it at stop().
  void keep_folder() { keep_ = true; }

 private:
  struct daemon {
    std::string name;
    pid_t pid = -1;
  };
  std::string spawn(const std::string& name, const std::vector<std::string>& argv);
  bool running(const daemon& d);
  std::string failure(const std::string& why) const;

  std::filesystem::path dir_;
  std::vector<daemon> daemons_;
  bool keep_ = false;
};

}  // namespace ldw_test

#endif  // TESTS_FARM_SLURM_CLUSTER_H
