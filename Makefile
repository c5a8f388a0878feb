# k4: two commands for a fresh machine.
#   make run    installs what is missing, builds, starts k4 in this terminal
#   make test   installs what is missing, builds, runs every test (also under
#               AddressSanitizer and UndefinedBehaviorSanitizer)

BUILD     ?= build
SAN_BUILD ?= build-san
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)

# What building and running needs.
BUILD_PACKAGES := cmake make g++ pkg-config libgtest-dev libgmock-dev \
  libpng-dev zlib1g-dev console-setup-linux libsdl2-dev libvterm-dev
# What the tests need beyond that.
TEST_PACKAGES := tmux xvfb xauth xdotool

.PHONY: all run test build deps test-deps clean

all: build

deps:
	@sh tools/deps.sh $(BUILD_PACKAGES)

test-deps: deps
	@sh tools/deps.sh $(TEST_PACKAGES)

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/k4

test: test-deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DK4_SANITIZE=ON
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
