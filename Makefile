# The front door: make, make test, make test-sanitize, make bench.
BUILD ?= build
JOBS ?= $(shell nproc)
# JUNIT_DIR=DIR: each make target's ctest run also writes its JUnit report,
# DIR/<target>.xml (.ci/run keeps them in ci-results/).
JUNIT_DIR ?=
ctest_junit = $(if $(JUNIT_DIR),--output-junit $(abspath $(JUNIT_DIR))/$(1).xml)
CTEST_RUN = ctest --output-on-failure -j $(JOBS) --timeout 300
CTEST = $(CTEST_RUN) $(call ctest_junit,$@)

.PHONY: all deps configure test test-sanitize test-tsan test-hosts fuzz campaign soak bench \
  bench-smoke demo robot-root robot test-robot package clean distclean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

deps:
	scripts/install-deps

configure:
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja

# make test leaves out the campaign's test hosts (label hosts: root, network
# namespaces, sshd); make test-hosts runs them: three hosts on this machine,
# a campaign over them, one stopped half-way (tests/hosts/hosts_test.py).
test: deps all
	cd $(BUILD) && $(CTEST) -LE hosts

test-hosts: deps all
	cd $(BUILD) && $(CTEST) -L hosts

# The sandbox hands ASAN_OPTIONS and LSAN_OPTIONS on, so every program a test
# runs is checked for leaks when it ends (see sim/sandbox/README.md for the
# exceptions; scripts/lsan-suppressions.txt for what libraries keep).
# SANITIZE_CTEST_ARGS narrows the run (CI: -LE e2e, see .ci/run).
SANITIZE_CTEST_ARGS ?=
test-sanitize: deps
	@[ -f build-sanitize/build.ninja ] || cmake -S . -B build-sanitize -G Ninja \
	  -DSANITIZE=address,undefined -DBUILD_BENCH=OFF
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && ASAN_OPTIONS=abort_on_error=0:detect_leaks=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan-suppressions.txt:print_suppressions=0 \
	  UBSAN_OPTIONS=print_stacktrace=1 $(CTEST) $(SANITIZE_CTEST_ARGS)

# The I2C library, the compass and the heading service, whose locking is
# theirs to prove, the device emulators (whose logs are waited on from other
# threads), and the simulated body following its wheels from its own thread
# with its sensor models and the whole robot, under ThreadSanitizer.
TSAN_TARGETS ?= i2c_test compass_test heading_service_test heading_probe world_test course_test \
  robot_test serial_boards_test motor_controller_test
TSAN_TESTS ?= ^(I2cBus|I2cDevice|Compass|HeadingService|Body|OnTheCourse|Driven|WholeRobot|I2cBoardLine|UltrasonicBoardLine|CompassOnTheBus|Controller)\.
test-tsan: deps
	@[ -f build-tsan/build.ninja ] || cmake -S . -B build-tsan -G Ninja \
	  -DSANITIZE=thread -DBUILD_BENCH=OFF
	cmake --build build-tsan -j $(JOBS) --target $(TSAN_TARGETS)
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  $(CTEST) -R '$(TSAN_TESTS)'

# libFuzzer targets (fuzz/), built with clang in build-fuzz/, each run for
# FUZZ_SECONDS from its seed inputs; any crash, overrun, leak or hang fails.
FUZZ_SECONDS ?= 30
fuzz: deps
	@[ -f build-fuzz/build.ninja ] || cmake -S . -B build-fuzz -G Ninja \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DFUZZ=ON -DBUILD_TESTING=OFF -DBUILD_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzz_targets
	scripts/run-fuzz build-fuzz $(FUZZ_SECONDS)

# Slow, not in CI. campaign: the patrol CAMPAIGN_RUNS times in the simulator,
# each with its own seeded latency, compass noise, wheel slip and start-pose
# error, on the simulated clock (CAMPAIGN_CLOCK=real: the machine's),
# CAMPAIGN_JOBS at a time (default: two per core);
# CAMPAIGN_ARGS passes more on (--resume, --sshloginfile FILE;
# docs/campaign.md). soak: scouting and the chase for SOAK_MINUTES of the
# run's time, the program's memory, descriptors and threads printed as it runs.
CAMPAIGN_RUNS ?= 20
CAMPAIGN_FIRST_SEED ?= 1
CAMPAIGN_JOBS ?=
CAMPAIGN_CLOCK ?= sim
CAMPAIGN_ARGS ?=
# One line, without the gaps of the options left empty, as make echoes it.
CAMPAIGN_OPTIONS = $(strip --runs $(CAMPAIGN_RUNS) --first-seed $(CAMPAIGN_FIRST_SEED) \
  --build $(BUILD) --clock $(CAMPAIGN_CLOCK) $(if $(CAMPAIGN_JOBS),--jobs $(CAMPAIGN_JOBS)) \
  $(CAMPAIGN_ARGS))
campaign: deps all
	scripts/campaign $(CAMPAIGN_OPTIONS)

SOAK_MINUTES ?= 30
soak: deps all
	scripts/soak --minutes $(SOAK_MINUTES) --build $(BUILD)

# The benchmark programs are the executable files right in build/bench (the
# folders beside them are CMake's). bench-smoke runs each one briefly, so CI
# sees a benchmark that no longer builds or runs.
BENCHES = find $(BUILD)/bench -maxdepth 1 -type f -perm -u+x | sort
BENCH_ARGS ?=
bench: deps all
	@set -e; for b in $$($(BENCHES)); do echo "== $$b"; "$$b" $(BENCH_ARGS); done

bench-smoke:
	$(MAKE) bench BENCH_ARGS=--benchmark_min_time=0.01

# The patrol of robot_mission in the simulator, from a fresh clone: builds
# the mission program, robot-sim and the camera, runs the default scenario,
# prints the summary and where the records and the picture are.
DEMO_SCENARIO ?= sim/scenarios/patrol.toml
demo: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target robot_mission robot-sim sim-camera
	$(BUILD)/bin/robot-sim $(DEMO_SCENARIO) --out sim-out

# The robot's 32-bit x86 build (docs/robot.md): Debian's i686 cross compiler
# against a Debian 12 i386 root made from Debian's packages; its programs run
# here through qemu-i386.
ROBOT_BUILD ?= build-robot
ROBOT_ROOT ?= build-robot-root
robot-root: deps
	scripts/robot-root $(ROBOT_ROOT)

robot: robot-root
	@[ -f $(ROBOT_BUILD)/build.ninja ] || cmake -S . -B $(ROBOT_BUILD) -G Ninja \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/robot-i686.cmake -DROBOT_ROOT=$(abspath $(ROBOT_ROOT)) \
	  -DBUILD_BENCH=OFF
	cmake --build $(ROBOT_BUILD) -j $(JOBS)

# The 32-bit test programs under the emulator (death tests fork without
# exec: a 32-bit program cannot exec itself here), then the host build's tests
# that run whole programs in the sandbox, taking every program from the robot
# build (run through the emulator), and the patrol end to end once.
# A death test that starts its own program afresh (exec) cannot run here.
# The emulated tests and programs run in real time at a third to a fifth of
# the native speed: beside the others, a closed-loop control's steps come so
# seldom that its brake lands late (an arc of 1000 mm radius in 489 steps
# instead of 1000, ending 2.4 degrees past), so a test that fails runs once
# more; a fault fails both times.
ROBOT_NOT_RUN ?= ^ContactReadFresh\.
ROBOT_CTEST_ARGS ?= --repeat until-pass:2
ROBOT_E2E ?= ^EndToEnd\.PatrolCompletesItsRoute$$|^RobotSim\.RunsTheRobotBuild
test-robot: robot all
	cd $(ROBOT_BUILD) && GTEST_DEATH_TEST_STYLE=fast $(CTEST) $(ROBOT_CTEST_ARGS) -LE sandbox \
	  -E '$(ROBOT_NOT_RUN)'
	cd $(BUILD) && SIM_PROGRAM_BUILD=$(abspath $(ROBOT_BUILD)) SIM_ROBOT_ROOT=$(abspath $(ROBOT_ROOT)) \
	  $(CTEST_RUN) $(call ctest_junit,$@-sandbox) $(ROBOT_CTEST_ARGS) -L sandbox
	cd $(BUILD) && SIM_PROGRAM_BUILD=$(abspath $(ROBOT_BUILD)) SIM_ROBOT_ROOT=$(abspath $(ROBOT_ROOT)) \
	  $(CTEST_RUN) $(call ctest_junit,$@-e2e) $(ROBOT_CTEST_ARGS) -R '$(ROBOT_E2E)'

# The robot's Debian package, build-robot/robot-control_<version>_i386.deb
# (stripped; the programs' debug information in robot-control-dbgsym_<version>_i386.ddeb
# beside it, docs/robot.md), and its checks (scripts/check-package).
PACKAGE_CHECK_ARGS ?=
package: robot all
	cd $(ROBOT_BUILD) && cpack -G DEB
	scripts/check-package $(PACKAGE_CHECK_ARGS) $(ROBOT_BUILD) $(ROBOT_ROOT) $(BUILD)

# clean: every build and the demo's records; distclean: the i386 root too
# (some 500 MB, made again by make robot-root, mostly downloaded).
clean:
	rm -rf $(BUILD) build-sanitize build-tsan build-fuzz $(ROBOT_BUILD) sim-out

distclean: clean
	rm -rf $(ROBOT_ROOT)
