# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages the build and the tests need, when they are
# missing and we are root (a fresh machine); otherwise only checks for them.
# Sourced by the other scripts; extra packages may be passed as arguments,
# also another architecture's (libedit-dev:arm64): its architecture is then
# added to dpkg's (multiarch) before the package lists are updated.
tavik_install_deps() {
  # The build's own: the compilers and GoogleTest; libpcap (the platform's
  # pcap capture, found with pkgconf), libedit and nlohmann-json (tavikctl),
  # cpp-httplib (the simulator's web panel), scdoc (the manual pages),
  # python3 (the configure of the tests requires it: the dissector's test).
  local wanted=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libcpp-httplib-dev
    nlohmann-json3-dev libpcap-dev libedit-dev scdoc python3 "$@")
  local missing=()
  for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  if [ ${#missing[@]} -eq 0 ]; then return 0; fi
  if [ "$(id -u)" = 0 ]; then
    echo "Installing: ${missing[*]}"
    local arch known
    known=" $(dpkg --print-architecture) $(dpkg --print-foreign-architectures | tr '\n' ' ') all "
    for pkg in "${missing[@]}"; do
      [[ $pkg == *:* ]] || continue
      arch=${pkg##*:}
      [[ $known == *" $arch "* ]] && continue
      dpkg --add-architecture "$arch"
      known+="$arch "
    done
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  else
    echo "Missing packages: ${missing[*]} (run as root, or: sudo apt-get install ${missing[*]})" >&2
    return 1
  fi
}
