# k4: two commands for a fresh machine.
#   make run    installs what is missing, builds, starts k4 in this terminal
#   make test   installs what is missing, builds, runs every test (also under
#               AddressSanitizer and UndefinedBehaviorSanitizer)

BUILD     ?= build
SAN_BUILD ?= build-san
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX    ?= /usr/local

# What building and running needs.
BUILD_PACKAGES := cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
  libpng-dev libgif-dev zlib1g-dev console-setup-linux libsdl2-dev libvterm-dev libncurses-dev
# What the tests need beyond that.
TEST_PACKAGES := tmux xvfb xauth xdotool imagemagick man-db xterm ncurses-term fonts-dejavu-core \
  desktop-file-utils kitty mlterm lintian dpkg-dev file evilwm
# What make screenshots needs beyond the tests' packages.
SCREENSHOT_PACKAGES := optipng

.PHONY: all run test build configure deps test-deps clean bench fuzz web install deb screenshots

all: build

deps:
	@sh tools/deps.sh $(BUILD_PACKAGES)

test-deps: deps
	@sh tools/deps.sh $(TEST_PACKAGES)

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Only what k4 needs to start: the program, and the window module it loads
# for --window (a dependency of the target k4), not the test suites.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target k4
	$(BUILD)/k4

test: test-deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DK4_SANITIZE=ON
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ctest --output-on-failure -j $(JOBS)
	sh tools/web.sh test

# Installs k4 and its manual page under PREFIX (DESTDIR is honoured).
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# Benchmarks, fuzzing and the browser build; each has a script of its own.
bench: deps
	sh tools/bench.sh $(BUILD)

fuzz: deps
	sh tools/fuzz.sh

web: deps
	sh tools/web.sh build

# The Debian packages k4 and k4-window in this folder, built in build-deb
# and checked with lintian.
deb: deps
	JOBS=$(JOBS) sh packaging/deb.sh

# The README's pictures in doc/, from scripted runs (slow: not in make test).
screenshots: test-deps build
	@sh tools/deps.sh $(SCREENSHOT_PACKAGES)
	sh tools/screenshots.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
