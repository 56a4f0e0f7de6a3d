# The Debian packages the project needs, in one place. Sourced by run.sh and test.sh.

# To build and run the programs, and to build their Debian package.
RUN_PACKAGES=(cmake g++ make pkg-config
  liboscpack-dev librtaudio-dev freeglut3-dev libglew-dev libglu1-mesa-dev libgl-dev
  xvfb x11-utils libx11-dev dpkg-dev
  libasound2-dev libsndfile1-dev libpng-dev libboost-dev libqrencode-dev nlohmann-json3-dev
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  librtmidi-dev libjack-jackd2-dev libavahi-client-dev ableton-link-dev)

# To build and run every test, benchmark and fuzz target.
TEST_PACKAGES=("${RUN_PACKAGES[@]}"
  ninja-build lld libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  xdotool imagemagick pulseaudio pulseaudio-utils libasound2-plugins liblo-tools
  python3 iproute2 util-linux xxd
  liblo-dev python3-numpy chromium chromium-driver python3-selenium ffmpeg zbar-tools
  lintian desktop-file-utils man-db groff-base
  jackd2 python3-rtmidi python3-jack-client avahi-daemon avahi-utils)

# Installs whichever of the given packages are missing, through sudo when not root.
install_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${missing[@]}"
}
