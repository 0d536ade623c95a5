# The two commands of the README: `make run` and `make test`.
# Both install what is missing first (scripts/setup.sh).
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
BUILD := build
# Cache entries are keyed by paths relative to the checkout, so a fresh clone
# elsewhere reuses them.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all setup build run test test-lint test-host test-tsan test-page test-e2e lint format bench clean install uninstall package

all: build

setup:
	@bash scripts/setup.sh

# The program: host and embedded page.
BUILD_TARGETS ?= all
build: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target $(BUILD_TARGETS)

# Only the program (with the page and what it loads beside it), not the tests.
run: BUILD_TARGETS = corvane
run: build
	./$(BUILD)/corvane $(ARGS)

# Host unit tests under AddressSanitizer and UndefinedBehaviorSanitizer.
# Operating-system and toolkit headers only in the platform layer and the shell;
# includes point down the host's rings (scripts/check_layers.sh).
OS_HEADERS := <(sys/[a-z_]+|unistd|fcntl|signal|dirent|poll|termios|pwd|grp|spawn|dlfcn|pty|utmp|linux/[a-z_]+|X11/[A-Za-z]+|glib|gio/[a-z]+|gtk/gtk|webkit2/webkit2|libsecret/secret)\.h>

test-host: setup
	@! grep -rnE '^\s*#\s*include\s*$(OS_HEADERS)' src --include='*.cpp' --include='*.h' | grep -vE '^src/(platform|shell)/' || \
	  { echo "test-host: the files above include system headers outside src/platform and src/shell"; exit 1; }
	@bash scripts/check_layers.sh
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=address -DCORVANE_PAGE=OFF >/dev/null
	@cmake --build build-asan -j $(JOBS) --target corvane_tests
	cd build-asan && ctest --output-on-failure -j $(JOBS) --timeout 300

# The threaded parts under ThreadSanitizer: panes, the OSC parser, the code view,
# the dispatcher and byte channels (tests/lib), checkpoints.
test-tsan: setup
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=thread -DCORVANE_PAGE=OFF >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target corvane_tests
	cd build-tsan && ctest --output-on-failure -j $(JOBS) --timeout 300

test-page: setup
	cd page && npx tsc --noEmit
	cd page && npx depcruise src --config .dependency-cruiser.cjs
	cd page && npx vitest run --passWithNoTests

# The real program in a real window under Xvfb. It runs the program, its
# older update-test build and two test programs: only those are built. The
# agent programs some journeys run are installed into the build folder.
test-e2e: BUILD_TARGETS = corvane corvane-update-test corvane_icons test_context test_window
test-e2e: build
	@bash scripts/setup_agents.sh $(BUILD)
	@if [ -x e2e/run.sh ]; then bash e2e/run.sh $(BUILD); else echo "e2e: no suite yet"; fi

# Formatting first: a finding stops make test in seconds, before any build.
test: test-lint test-host test-tsan test-page test-e2e

# The program, the libraries it loads from beside itself, its desktop entry,
# icons and the corvane command (packaging/linux/install.sh): for this user
# in ~/.local, or as root for everyone in /usr/local; DESTDIR stages them for
# a package. A folder holding a built program but no build tree (a copy of
# one) is installed as it stands.
PREFIX ?= $(if $(filter 0,$(shell id -u)),/usr/local,$(HOME)/.local)
DESTDIR ?=
INSTALL_NEEDS := $(if $(and $(wildcard $(BUILD)/corvane),$(if $(wildcard $(BUILD)/CMakeCache.txt),,built)),,build)
install: BUILD_TARGETS = corvane corvane_icons
install: $(INSTALL_NEEDS)
	@PREFIX="$(PREFIX)" DESTDIR="$(DESTDIR)" sh packaging/linux/install.sh --from "$(BUILD)"

uninstall:
	@PREFIX="$(PREFIX)" DESTDIR="$(DESTDIR)" sh packaging/linux/install.sh --uninstall

# The release archive (what the updater downloads) and the Debian package,
# in the build folder, with the version the program reports.
package: BUILD_TARGETS = corvane corvane_icons
package: build
	@sh packaging/linux/package.sh $(BUILD) "$$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' $(BUILD)/CMakeCache.txt)"

# The host's formatting (.clang-format) and the page's lint rules
# (page/eslint.config.js): seconds, so part of make test.
test-lint: setup
	@JOBS=$(JOBS) bash scripts/lint.sh --quick

# Those and clang-tidy (.clang-tidy), which reads each source file alone:
# about ten seconds a file, so kept out of make test.
# LINT_SINCE=<revision> checks only the files changed since then.
lint:
	@bash scripts/setup.sh --lint
	@JOBS=$(JOBS) bash scripts/lint.sh $(if $(LINT_SINCE),--changed $(LINT_SINCE))

# Rewrites the host's files as .clang-format says.
format: setup
	@JOBS=$(JOBS) bash scripts/lint.sh --format

# BEFORE=<revision>: that revision's program is built into build-before and
# started beside this one in the same start-up rounds.
bench: build
	@bash scripts/setup.sh --bench
	@cmake --build $(BUILD) --target benches -j $(JOBS)
	@if [ -n "$(BEFORE)" ]; then \
	  export CORVANE_BENCH_BEFORE="$$(bash bench/build_before.sh '$(BEFORE)' build-before $(JOBS) | tail -1)"; \
	  bash bench/run.sh $(BUILD); \
	else bash bench/run.sh $(BUILD); fi

clean:
	rm -rf build build-asan build-tsan build-lint page/dist
