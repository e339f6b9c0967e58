#pragma once
// Two hosts on one machine for end-to-end tests: two network namespaces joined by a veth pair,
// made inside a user namespace, with multicast routed over the pair. The test program runs
// itself once in each, with a filter that selects its host's role; each role finds its name and
// the shared folder in the environment.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/testing/TestEnvironment.h"

namespace qzm_testing {

struct TwoHostsResult {
    bool skipped = false;  // the kernel refuses the namespaces or the veth pair
    bool ended = false;    // the hosts ended within the time
    bool passed = false;   // both roles ended with 0
    std::string output;    // why it was skipped, or what the hosts wrote
};

inline std::string EnvText(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

inline std::string SelfPath() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return std::string(path, n > 0 ? static_cast<size_t>(n) : 0);
}

// Written whole or not at all, for the other host that waits for it.
inline void WriteWhole(const std::string& path, const std::string& text) {
    std::ofstream(path + ".tmp") << text;
    std::rename((path + ".tmp").c_str(), path.c_str());
}

// Host A at <prefix>.1 runs in the first namespace, host B at <prefix>.2 in the second (prefix
// e.g. "10.78.0"); each runs this program with --gtest_filter=<roleTest>, <roleVariable>=A or B
// and <dirVariable>=dir, its output in dir/A.out and dir/B.out.
inline TwoHostsResult RunTwoHosts(const std::string& dir, const std::string& prefix, const std::string& roleTest,
                                  const std::string& roleVariable, const std::string& dirVariable, int timeoutMs) {
    using qz_platform_testing::ChildProcess;
    using qz_platform_testing::Slurp;
    TwoHostsResult result;
    const std::string script = R"(
DIR=$1; SELF=$2; NET=$3; FILTER=$4; ROLE=$5; FOLDER=$6
ip link set lo up || exit 77
ip link add qzha type veth peer name qzhb || exit 77
unshare -n bash -c "echo \$\$ > $DIR/b.pid; exec sleep 300" &
HOLD=$!
for i in $(seq 200); do [ -s $DIR/b.pid ] && break; sleep 0.05; done
BPID=$(cat $DIR/b.pid)
ip link set qzhb netns $BPID || exit 77
ip addr add $NET.1/24 dev qzha && ip link set qzha up && ip route add 224.0.0.0/4 dev qzha || exit 78
nsenter -t $BPID -n bash -c "ip link set lo up && ip addr add $NET.2/24 dev qzhb && ip link set qzhb up && ip route add 224.0.0.0/4 dev qzhb" || exit 78
env $ROLE=B $FOLDER=$DIR nsenter -t $BPID -n $SELF --gtest_filter=$FILTER > $DIR/B.out 2>&1 &
B=$!
env $ROLE=A $FOLDER=$DIR $SELF --gtest_filter=$FILTER > $DIR/A.out 2>&1 &
A=$!
wait $A; RA=$?
wait $B; RB=$?
kill $HOLD
[ $RA = 0 ] && [ $RB = 0 ] && exit 0
exit 1
)";
    WriteWhole(dir + "/hosts.sh", script);
    // A user namespace gives the rights the network namespaces need, where the kernel allows it.
    ChildProcess probe({"/usr/bin/unshare", "-Urn", "true"}, dir + "/probe.out");
    int status = 0;
    if (!probe.Wait(10000, &status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        result.skipped = true;
        result.output = "no user and network namespaces here (unshare -Urn): " + Slurp(dir + "/probe.out");
        return result;
    }
    ChildProcess hosts({"/usr/bin/unshare", "-Urn", "--fork", "/bin/bash", dir + "/hosts.sh", dir, SelfPath(), prefix,
                        roleTest, roleVariable, dirVariable},
                       dir + "/hosts.out");
    result.ended = hosts.Wait(timeoutMs, &status);
    if (result.ended && WIFEXITED(status) && WEXITSTATUS(status) == 77) {
        result.skipped = true;
        result.output = "cannot make a veth pair here: " + Slurp(dir + "/hosts.out");
        return result;
    }
    result.passed = result.ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.output = Slurp(dir + "/hosts.out") + "\n--- A ---\n" + Slurp(dir + "/A.out") + "\n--- B ---\n" +
                    Slurp(dir + "/B.out");
    return result;
}

}  // namespace qzm_testing
