# Sourced by the wine runners: a throw-away prefix in a folder of its own
# below WORK_ROOT ($work), no display, no debug chatter, no Mono/Gecko
# installers, and the wine server stopped and the folder removed on exit.
#   wine_prefix WINE WORK_ROOT NAME
wine_prefix() {
  local wine=$1 work_root=$2 name=$3
  mkdir -p "$work_root"
  work=$(mktemp -d "$(cd "$work_root" && pwd)/$name-XXXXXX")
  export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  wineserver=$(dirname "$(command -v "$wine")")/wineserver
  trap wine_cleanup EXIT
}

wine_cleanup() {
  [ -x "$wineserver" ] && "$wineserver" -k 2>/dev/null
  [ -x "$wineserver" ] && "$wineserver" -w 2>/dev/null
  rm -rf "$work"
}

winpath() { printf 'Z:%s' "${1//\//\\}"; }
