# The two set-up commands of the README, and a few helpers.
BUILD ?= build
SAN_BUILD ?= build-san
WIN_BUILD ?= build-windows
JOBS ?= $(shell nproc)

.PHONY: all deps build run demo test test-sanitize windows test-windows clean

all: build

deps:
	scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Starts the client; it keeps its files in the directory that holds it ($(BUILD)/).
run: build
	$(BUILD)/chatwick

# The chat server and two clients already set up to reach it, on this computer.
demo: build
	scripts/demo $(BUILD)

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCHATWICK_SANITIZE=ON
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1 \
	  UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# The chat server for Windows, cross-built: $(WIN_BUILD)/velserver.exe, one file (static, no DLL
# beside it), and the teacher's zip of it with its Russian README (velserver-VERSION-windows.zip).
windows: deps
	cmake -S . -B $(WIN_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/windows-mingw.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DCHATWICK_BUILD_APP=OFF -DCHATWICK_BUILD_TESTS=OFF \
	  -DCHATWICK_BUILD_BENCH=OFF
	cmake --build $(WIN_BUILD) --target velserver velserver_zip -j $(JOBS)

# The relay's tests that start a server, against $(WIN_BUILD)/velserver.exe under Wine.
test-windows: windows $(BUILD)/build.ninja
	cmake --build $(BUILD) --target velserver_tests -j $(JOBS)
	scripts/test-windows $(BUILD) $(WIN_BUILD)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(WIN_BUILD)
