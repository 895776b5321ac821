# Shared by scripts/demo and bench/compare-startup: a release of the demo
# launcher served over HTTPS on loopback, and bundles installed from it.
# Source it; it expects $root (the repository) and $build (the build dir).

# demo_jar_and_bundle WORK: the demo jar (WORK/in/launcher.jar) and the bundle
# as cmake --install --strip lays it out (WORK/release-bundle/Larkspire.app); sets
# runtime_version.
demo_jar_and_bundle() {
  local work=$1
  "$root/demo/build-jar" "$work/in/launcher.jar"
  cmake --install "$build" --prefix "$work/release-bundle" --strip >"$work/install.log"
  runtime_version=$(ls "$work/release-bundle/Larkspire.app/Contents/runtime/jre-x64")
}

# server_start WORK: a certificate for 127.0.0.1 and the HTTPS server on
# WORK/www; sets server_pid, base_url and cert.
server_start() {
  local work=$1
  cert=$work/tls/cert.pem
  mkdir -p "$work/tls" "$work/www/lk"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 \
    -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost \
    -addext basicConstraints=critical,CA:TRUE \
    -keyout "$work/tls/key.pem" -out "$cert" 2>/dev/null
  python3 "$root/scripts/lib/https-serve.py" "$work/www" "$cert" "$work/tls/key.pem" "$work/port" \
    2>"$work/server.log" &
  server_pid=$!
  wait_for_file "$work/port" 10 || { echo "the HTTPS server did not start" >&2; return 1; }
  base_url="https://127.0.0.1:$(cat "$work/port")/lk"
}

server_stop() {
  if [ -n "${server_pid:-}" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  fi
}

# release_make WORK: larkspire-pack release into the served directory.
release_make() {
  local work=$1
  "$build/larkspire-pack" release --jar "$work/in/launcher.jar" \
    --runtime "$work/release-bundle/Larkspire.app/Contents/runtime/jre-x64/$runtime_version" \
    --runtime-version "$runtime_version" --bundle "$work/release-bundle/Larkspire.app" \
    --base-url "$base_url" --out "$work/www/lk" >/dev/null
}

# wait_for_file FILE SECONDS
wait_for_file() {
  local deadline=$((SECONDS + $2))
  while [ ! -s "$1" ]; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}

# wait_for_text FILE TEXT SECONDS
wait_for_text() {
  local deadline=$((SECONDS + $3))
  until [ -f "$1" ] && grep -qF -- "$2" "$1"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}

# The environment a launched bundle runs in: its own HOME, the served manifest.
launcher_env() {
  local home=$1
  echo HOME="$home" LARKSPIRE_MANIFEST_URL="$base_url/launcher.json" SSL_CERT_FILE="$cert" \
    LARKSPIRE_NO_DIALOG=1 LARKSPIRE_RUN_TAG="$run_tag"
}

# Ends, by their ids, the processes this script's runs started (the updater
# and the relaunched launcher run detached, in sessions of their own).
kill_tagged() {
  local pid
  for pid in $(grep -lsz "^LARKSPIRE_RUN_TAG=$run_tag\$" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3); do
    [ "$pid" != "$$" ] && kill -9 "$pid" 2>/dev/null || true
  done
}
