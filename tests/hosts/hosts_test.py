#!/usr/bin/python3
"""The campaign across machines on three test hosts of this machine
(scripts/test-hosts: network namespaces on a bridge of their own, each with
its own sshd, hostname and, at the campaigns' folder, a disk of its own), with
real ssh, real GNU parallel and real robot-sim runs:

- six seeds over the three hosts: every run's folder comes back (it exists
  only on the host's disk until --return brings it), runs.csv names the host
  each ran on, and the verdicts, path.csv and events.csv equal those of the
  same seeds run on this machine;
- a host stopped while its run is under way: every seed is still judged, the
  lost runs made again on the others, runs.csv's tries and note and the
  output say so;
- a host that cannot be reached at the start is left out with a line saying
  so;
- junit.xml read with xml.etree: one case per seed, a <failure> with
  robot-sim's reasons for a run cut short by its time limit.

    hosts_test.py BUILD_DIR   (as root; exit 77: skipped)

The hosts, their processes and the temporary folder are removed at the end,
also when a check fails; a set-up a killed run left is removed first.
"""
import csv
import fcntl
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HOSTS = os.path.join(ROOT, "scripts", "test-hosts")
CAMPAIGN = os.path.join(ROOT, "scripts", "campaign")
SKIP = 77
# One set of test hosts at a time on the machine: their names and addresses
# are fixed.
LOCK = "/run/lock/robot-test-hosts.lock"
LOCK_WAIT_S = 60
# The longest a campaign of this test may take (6 runs of ~10 s each, a few
# at a time), and all of them together: with the lock, the set-up and the
# tear-down, under the test's TIMEOUT of 600 s.
CAMPAIGN_DEADLINE_S = 120
CAMPAIGNS_DEADLINE_S = 360
campaigns_end = None
SEEDS = 6

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def campaign(out, *args):
    """scripts/campaign's exit status and output."""
    global campaigns_end
    if campaigns_end is None:
        campaigns_end = time.monotonic() + CAMPAIGNS_DEADLINE_S
    deadline = max(1, min(CAMPAIGN_DEADLINE_S, campaigns_end - time.monotonic()))
    cmd = [CAMPAIGN, "--out", out, "--build", BUILD] + list(args)
    print("$ " + " ".join(cmd), flush=True)
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, start_new_session=True)
    try:
        text, _ = proc.communicate(timeout=deadline)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        text, _ = proc.communicate()
        text += "\n(campaign killed after %.0f s)" % deadline
    print(text, flush=True)
    return proc.returncode, text


def rows(out):
    with open(os.path.join(out, "runs.csv"), newline="", encoding="utf-8") as f:
        return {int(r["seed"]): r for r in csv.DictReader(f)}


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def same_records(out, local, seeds, what):
    for s in seeds:
        for name in ("path.csv", "events.csv"):
            a = read(os.path.join(out, "seed-%d" % s, name))
            b = read(os.path.join(local, "seed-%d" % s, name))
            check(a is not None and len(a) > 100 and a == b,
                  "%s: seed %d's %s equals this machine's run to the byte" % (what, s, name))


def same_verdicts(got, want, what):
    for s, r in want.items():
        g = got.get(s, {})
        check(g.get("verdict") == r["verdict"] and g.get("reasons") == r["reasons"]
              and g.get("end_mm") == r["end_mm"],
              "%s: seed %d judged %s as here (%s)" % (what, s, r["verdict"], g.get("verdict")))


def power_off_when_running(top, n, out_name, stop):
    """Host n stops once a run there has begun writing its records."""
    disk = os.path.join(top, "disk-%d" % n, out_name)
    end = time.monotonic() + 60
    while not stop.is_set() and time.monotonic() < end:
        try:
            if any(os.path.exists(os.path.join(disk, d, "robot-sim.txt"))
                   for d in os.listdir(disk)):
                time.sleep(2)  # under way, a few simulated seconds in
                subprocess.run([HOSTS, "off", str(n)], stdin=subprocess.DEVNULL, timeout=30)
                print("host %d stopped" % n, flush=True)
                return
        except FileNotFoundError:
            pass
        time.sleep(0.2)


def processes_naming(path):
    """The processes whose command line names path (the hosts' sshd, their
    runs, ssh clients)."""
    found = []
    for pid in os.listdir("/proc"):
        if pid.isdigit() and int(pid) != os.getpid():
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    if path.encode() in f.read():
                        found.append(int(pid))
            except OSError:
                pass
    return found


def test(tmp):
    top = os.path.join(tmp, "hosts")
    shared = os.path.join(tmp, "campaigns")  # each host has its own disk here
    r = subprocess.run([HOSTS, "up", top, "--private", shared], stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
    print(r.stdout, flush=True)
    if not check(r.returncode == 0, "three test hosts up"):
        return
    slf = os.path.join(top, "sshloginfile")

    # The same seeds on this machine, and one run cut short for a <failure>.
    local = os.path.join(tmp, "local")
    status, _ = campaign(local, "--runs", str(SEEDS), "--jobs", str(SEEDS))
    check(status == 0, "the seeds on this machine")
    here = rows(local)
    check(sorted(here) == list(range(1, SEEDS + 1)), "every seed judged on this machine")

    short = os.path.join(tmp, "short")
    status, _ = campaign(short, "--runs", "1", "--first-seed", "3", "--time-limit", "3")
    check(status == 0, "a run cut short by its time limit")
    suite = ET.parse(os.path.join(short, "junit.xml")).getroot()
    cases = suite.findall(".//testcase")
    failure = cases[0].find("failure") if cases else None
    check(len(cases) == 1 and failure is not None
          and "ended by time limit" in failure.get("message", "")
          and failure.get("message") == rows(short)[3]["reasons"],
          "junit.xml: the cut-short run is a <failure> with robot-sim's reasons")

    # A run whose thread left the simulated clock is its own kind: an <error>.
    doubt = os.path.join(tmp, "doubt")
    shutil.copytree(os.path.join(local, "seed-2"), os.path.join(doubt, "seed-2"))
    path = os.path.join(doubt, "seed-2", "summary.json")
    with open(path, encoding="utf-8") as f:
        summary = json.load(f)
    summary["host"]["stuck_threads"] = [{"name": "camera"}]
    with open(path, "w", encoding="utf-8") as f:
        json.dump(summary, f)
    status, _ = campaign(doubt, "--report", "--runs", "1", "--first-seed", "2")
    cases = ET.parse(os.path.join(doubt, "junit.xml")).getroot().findall(".//testcase")
    error = cases[0].find("error") if len(cases) == 1 else None
    check(status == 0 and error is not None and error.get("type") == "untrustworthy"
          and "camera" in error.get("message", "") and cases[0].find("failure") is None,
          "junit.xml: a run not to be trusted is an <error>, not a pass or a failure")

    # Across the three hosts.
    across = os.path.join(shared, "across")
    status, text = campaign(across, "--runs", str(SEEDS), "--jobs", "1", "--sshloginfile", slf)
    check(status == 0, "the campaign over the three hosts")
    got = rows(across) if os.path.exists(os.path.join(across, "runs.csv")) else {}
    check(sorted(got) == list(range(1, SEEDS + 1)), "every seed judged across the hosts")
    names = {r["host"] for r in got.values()}
    check(len(names) >= 2 and names <= {"robot-host-1", "robot-host-2", "robot-host-3"},
          "runs.csv names the test hosts the runs saw (%s)" % ", ".join(sorted(names)))
    for s, r in got.items():
        n = r["host"][-1:]
        check(os.path.isfile(os.path.join(top, "disk-" + n, "across", "seed-%d" % s,
                                          "summary.json")),
              "seed %d ran on the disk of %s and came back" % (s, r["host"]))
    same_verdicts(got, here, "across")
    same_records(across, local, here, "across")
    suite = ET.parse(os.path.join(across, "junit.xml")).getroot()
    cases = suite.findall(".//testcase")
    check(sorted(c.get("name").split(":")[0] for c in cases)
          == sorted("seed %d" % s for s in here)
          and all(float(c.get("time")) > 0 for c in cases)
          and len({c.get("name") for c in cases}) == SEEDS,
          "junit.xml: one case per seed, named by it and its settings, with its wall time")
    check(sum(c.find("failure") is not None for c in cases)
          == sum(r["verdict"] != "completed" for r in got.values()),
          "junit.xml: a <failure> for each failed run")

    # Host 2 stops while its run is under way.
    dropped = os.path.join(shared, "dropped")
    stop = threading.Event()
    killer = threading.Thread(target=power_off_when_running, args=(top, 2, "dropped", stop))
    killer.start()
    status, text = campaign(dropped, "--runs", str(SEEDS), "--jobs", "1", "--sshloginfile", slf)
    stop.set()
    killer.join()
    check(status == 0, "the campaign with host 2 stopped half-way")
    got = rows(dropped) if os.path.exists(os.path.join(dropped, "runs.csv")) else {}
    check(sorted(got) == list(range(1, SEEDS + 1)), "every seed judged with host 2 stopped")
    lost = [s for s, r in got.items() if r["note"].startswith("lost on 10.213.7.12")]
    check(bool(lost), "runs.csv notes the runs lost on host 2 (%s)" % lost)
    for s in lost:
        r = got[s]
        check(r["tries"] == "2" and r["host"] in ("robot-host-1", "robot-host-3")
              and ("run again on " + r["host"]) in r["note"],
              "seed %d run again on another host (%s, tries %s)" % (s, r["host"], r["tries"]))
        check(("seed %d: lost on 10.213.7.12" % s) in text and
              ("run again on " + r["host"]) in text, "the output says seed %d was lost" % s)
    check("host 10.213.7.12 cannot be reached" in text,
          "the second pass leaves the stopped host out")
    same_verdicts(got, here, "dropped")
    same_records(dropped, local, here, "dropped")

    # Host 2 cannot be reached at the start.
    later = os.path.join(shared, "later")
    status, text = campaign(later, "--runs", "2", "--jobs", "1", "--sshloginfile", slf)
    check(status == 0 and "host 10.213.7.12 cannot be reached" in text and "left out" in text,
          "a host that does not answer at the start is left out with a line saying so")
    got = rows(later) if os.path.exists(os.path.join(later, "runs.csv")) else {}
    check(sorted(got) == [1, 2] and all(r["host"] != "robot-host-2" and r["tries"] == "1"
                                        for r in got.values()),
          "its seeds run on the hosts that answer")


def main():
    global BUILD
    if len(sys.argv) != 2:
        sys.exit("usage: hosts_test.py BUILD_DIR")
    BUILD = os.path.abspath(sys.argv[1])
    if os.geteuid() != 0:
        print("skipped: the test hosts need root (network namespaces, sshd)")
        return SKIP
    for tool in ("/usr/sbin/sshd", "/usr/bin/ssh", "/usr/bin/parallel", "/usr/bin/rsync"):
        if not os.access(tool, os.X_OK):
            print("skipped: no %s (scripts/install-deps installs it)" % tool)
            return SKIP
    os.makedirs(os.path.dirname(LOCK), exist_ok=True)
    lock = open(LOCK, "w")
    end = time.monotonic() + LOCK_WAIT_S
    while True:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            break
        except BlockingIOError:
            if time.monotonic() > end:
                print("FAIL another run holds the test hosts (%s) after %d s" % (LOCK, LOCK_WAIT_S))
                return 1
            time.sleep(1)
    os.environ["ROBOT_TEST_HOSTS_LOCKED"] = "1"  # scripts/test-hosts: ours for the run
    tmp = tempfile.mkdtemp(prefix="robot-test-hosts-")
    # The tear-down runs on a failed check, an exception and on ctest's
    # SIGTERM at its timeout alike.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        test(tmp)
    finally:
        subprocess.run([HOSTS, "down", os.path.join(tmp, "hosts")], stdin=subprocess.DEVNULL,
                       timeout=120)
        subprocess.run(["rm", "-rf", "--one-file-system", tmp], stdin=subprocess.DEVNULL,
                       timeout=120)
        left = subprocess.run(["ip", "netns", "list"], stdout=subprocess.PIPE, text=True).stdout
        check("rth-" not in left and not os.path.exists(tmp)
              and not os.path.exists("/sys/class/net/rth-br0"),
              "no namespace, bridge or folder left behind")
        check(not processes_naming(tmp), "no process of the test left (%s)" % (
            processes_naming(tmp),))
    if failures:
        print("%d checks failed:\n  %s" % (len(failures), "\n  ".join(failures)))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
