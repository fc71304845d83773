# Pell: the two commands a newcomer needs.
#   make run    install what is missing, build, start the engine on the sample game in a window
#   make test   install what is missing, build (release and sanitizers), run every test

PACKAGES := g++ binutils make cmake ninja-build pkg-config python3 git \
            libsdl2-dev libsdl2-mixer-dev libsdl2-mixer-2.0-0 lame zlib1g-dev libzip-dev liblodepng-dev \
            libgtest-dev libgmock-dev googletest libbenchmark-dev \
             xvfb xauth libgl1-mesa-dri libgl1-mesa-dev libx11-6 libxtst6 xdotool x11-utils \
             imagemagick libbsd-dev valgrind unzip zip iproute2 xz-utils zstd liblzma-dev \
            clang libclang-rt-14-dev \
            lua5.4 luajit \
            nginx apache2 apache2-utils tinyproxy curl

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
GENERATOR := -G Ninja
RELEASE := build/release
ASAN := build/asan
FUZZ := build/fuzz
TSAN := build/tsan
XVFB := xvfb-run -a -s "-screen 0 1280x1024x24 +extension GLX"
CTEST := ctest --output-on-failure -j$$(nproc)

.PHONY: all deps build run run-dedicated test test-release test-asan test-fuzz test-tsan clean

all: build

# Ask dpkg once; install only the packages that are not there yet.
deps:
	@installed=$$(dpkg-query -W -f='$${Package} $${db:Status-Status}\n' $(PACKAGES) 2>/dev/null | awk '$$2=="installed"{print $$1}'); \
	missing=""; for p in $(PACKAGES); do echo "$$installed" | grep -qxF "$$p" || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update -qq && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi

$(RELEASE)/build.ninja:
	cmake -S . -B $(RELEASE) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release

$(ASAN)/build.ninja:
	cmake -S . -B $(ASAN) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DPELL_SANITIZE=ON -DPELL_BENCH=OFF

$(TSAN)/build.ninja:
	cmake -S . -B $(TSAN) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DPELL_TSAN=ON -DPELL_BENCH=OFF

$(FUZZ)/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DPELL_FUZZ=ON

build: deps $(RELEASE)/build.ninja
	cmake --build $(RELEASE)

# The window with the console on the sample game; without a display, the dedicated server on the
# start map is what can run. Both build only the engine and the sample game, not the tests,
# benchmarks or fuzz targets.
run: deps $(RELEASE)/build.ninja
	cmake --build $(RELEASE) --target pell sample_game
	@if [ -z "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  echo "No display found: the window needs one. Without a display run the dedicated server:"; \
	  echo "  make run-dedicated   (cd $(RELEASE) && ./pell -dedicated -basedir sample +map start)"; \
	  exit 1; \
	fi
	cd $(RELEASE) && ./pell -basedir sample -window +map start

# Ctrl-C ends it; what it prints goes to $(RELEASE)/sample/ul1/bconsole_port_26000.log.
run-dedicated: deps $(RELEASE)/build.ninja
	cmake --build $(RELEASE) --target pell sample_game
	cd $(RELEASE) && ./pell -dedicated -basedir sample +map start

test-fuzz: deps
	@if command -v clang++ >/dev/null 2>&1 && ls fuzz/*.cpp >/dev/null 2>&1; then \
	  $(MAKE) --no-print-directory $(FUZZ)/build.ninja && cmake --build $(FUZZ) && \
	  (cd $(FUZZ) && $(CTEST)); \
	fi

test-release: deps $(RELEASE)/build.ninja
	cmake --build $(RELEASE)
	cd $(RELEASE) && $(XVFB) $(CTEST)

test-asan: deps $(ASAN)/build.ninja
	cmake --build $(ASAN)
	cd $(ASAN) && $(XVFB) $(CTEST)

# The sound tests under the thread sanitizer: the mixer also runs on SDL's audio thread.
test-tsan: deps $(TSAN)/build.ninja
	cmake --build $(TSAN) --target test_sound
	cd $(TSAN) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" $(XVFB) $(CTEST) -R '^Sound|test_sound'

# The sanitizer run goes last so that the run ends with its CTest summary.
test: deps
	@$(MAKE) --no-print-directory test-fuzz
	@$(MAKE) --no-print-directory test-release
	@$(MAKE) --no-print-directory test-tsan
	@$(MAKE) --no-print-directory test-asan

clean:
	rm -rf build
