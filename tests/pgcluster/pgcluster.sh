#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for tests and benchmarks.
#   pgcluster.sh start <dir>   initdb into <dir>/data, start a server on 127.0.0.1 at a free
#                              port, create the test role and database, write <dir>/pgcluster.facts
#   pgcluster.sh stop <dir>    stop the server and remove the data
#   pgcluster.sh halt <dir>    stop the server, keep the data and the facts (an outage)
#   pgcluster.sh resume <dir>  start the halted server again on the same port
# The facts file holds key=value lines: host, port, database, user, password, admin_user,
# admin_password, bindir; or a single "unavailable=<reason>" line when no server can run
# here (tests then skip). Run as root, the server runs as the postgres user.
# Password authentication (scram-sha-256) is required for every TCP login.
set -uo pipefail

action=${1:-}
dir=${2:-}
if [ -z "$action" ] || [ -z "$dir" ]; then
  echo "usage: $0 start|stop|halt|resume <dir>" >&2
  exit 2
fi
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
facts="$dir/pgcluster.facts"
# The server's files live in <dir>, or in a folder under /tmp when the postgres user cannot
# reach <dir>; <dir>/serverhome names that folder.
home="$dir"
[ -f "$dir/serverhome" ] && home=$(cat "$dir/serverhome")
data="$home/data"
log="$home/server.log"

run_pg() {  # runs a server program as the cluster's owner
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

find_bindir() {  # the newest installed server version
  local d best=""
  for d in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V); do
    [ -x "$d/initdb" ] && [ -x "$d/pg_ctl" ] && [ -x "$d/postgres" ] && best="$d"
  done
  [ -n "$best" ] && echo "$best"
}

stop_server() {
  local bindir=$1
  if [ -f "$data/postmaster.pid" ] && [ -n "$bindir" ]; then
    run_pg "$bindir/pg_ctl" -D "$data" -m immediate -w -t 30 stop >/dev/null 2>&1
  fi
}

unavailable() {
  echo "unavailable=$1" > "$facts"
  echo "pgcluster: $1 (tests that need a server skip)"
  exit 0
}

# A free port below the kernel's ephemeral range: the kernel never hands such a port to
# another program's socket on its own, so a halted server finds its port free again.
free_port() {
  python3 - <<'PY'
import random, socket
try:
    lo = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
except Exception:
    lo = 32768
candidates = [random.randint(10000, lo - 1) for _ in range(200)] if lo > 11000 else []
for port in candidates + [0]:
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
        print(s.getsockname()[1])
        break
    except OSError:
        pass
    finally:
        s.close()
PY
}

case "$action" in
  stop)
    bindir=$(find_bindir)
    stop_server "$bindir"
    rm -rf "$data" "$home/pwfile"
    if [ "$home" != "$dir" ]; then rm -rf "$home"; rm -f "$dir/serverhome"; fi
    rm -f "$facts"
    exit 0
    ;;
  halt)
    bindir=$(find_bindir)
    [ -f "$data/postmaster.pid" ] || { echo "pgcluster: no server runs in $data" >&2; exit 1; }
    run_pg "$bindir/pg_ctl" -D "$data" -m fast -w -t 60 stop >/dev/null 2>&1 || exit 1
    exit 0
    ;;
  resume)
    bindir=$(find_bindir)
    port=$(sed -n 's/^port=//p' "$facts" 2>/dev/null)
    [ -n "$port" ] || { echo "pgcluster: no facts in $dir" >&2; exit 1; }
    for attempt in 1 2 3 4 5; do
      if run_pg "$bindir/pg_ctl" -D "$data" -l "$log" -w -t 60 -o "-p $port" start >/dev/null 2>&1; then
        exit 0
      fi
      sleep 1
    done
    tail -n 30 "$log" >&2
    echo "pgcluster: the server did not start again on port $port" >&2
    exit 1
    ;;
  start) ;;
  *)
    echo "unknown action $action" >&2
    exit 2
    ;;
esac

rm -f "$facts"
bindir=$(find_bindir)
[ -n "$bindir" ] || unavailable "no PostgreSQL server installed (package postgresql, scripts/deps.txt)"
if [ "$(id -u)" -eq 0 ] && ! id postgres >/dev/null 2>&1; then
  unavailable "running as root but there is no postgres user to run the server"
fi

# A server left over from an interrupted run goes first.
stop_server "$bindir"
rm -rf "$data"
if [ "$home" != "$dir" ]; then rm -rf "$home"; rm -f "$dir/serverhome"; home="$dir"; fi
if [ "$(id -u)" -eq 0 ] && ! runuser -u postgres -- test -x "$dir" 2>/dev/null; then
  home=$(mktemp -d /tmp/zu-pgcluster.XXXXXX)
  chmod 755 "$home"
  echo "$home" > "$dir/serverhome"
fi
data="$home/data"
log="$home/server.log"
mkdir -p "$data"
admin_user=zu_admin
admin_password="admin-$$-$RANDOM"
user=zu_test
password=zu_test_pw
database=zu_test
printf '%s\n' "$admin_password" > "$home/pwfile"
if [ "$(id -u)" -eq 0 ]; then
  chown postgres: "$data" "$home/pwfile"
  touch "$log" && chown postgres: "$log"
fi
chmod 700 "$data"
chmod 600 "$home/pwfile"

if ! run_pg "$bindir/initdb" -D "$data" -U "$admin_user" --pwfile="$home/pwfile" -E UTF8 \
    --locale=C --auth-local=scram-sha-256 --auth-host=scram-sha-256 >"$dir/initdb.log" 2>&1; then
  cat "$dir/initdb.log" >&2
  echo "pgcluster: initdb failed" >&2
  exit 1
fi
rm -f "$home/pwfile"

cat >> "$data/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
unix_socket_directories = ''
max_connections = 100
shared_buffers = 32MB
fsync = off
synchronous_commit = off
full_page_writes = off
CONF

started=0
for attempt in 1 2 3 4 5; do
  port=$(free_port)
  if run_pg "$bindir/pg_ctl" -D "$data" -l "$log" -w -t 60 -o "-p $port" start >/dev/null 2>&1; then
    started=1
    break
  fi
done
if [ $started -ne 1 ]; then
  tail -n 30 "$log" >&2
  echo "pgcluster: the server did not start" >&2
  exit 1
fi

export PGPASSWORD="$admin_password"
psql_admin() {
  "$bindir/psql" -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$port" -U "$admin_user" -d postgres "$@"
}
if ! psql_admin -c "CREATE ROLE $user LOGIN CREATEROLE PASSWORD '$password'" ||
   ! psql_admin -c "CREATE DATABASE $database OWNER $user ENCODING 'UTF8' TEMPLATE template0"; then
  echo "pgcluster: could not create the test role and database" >&2
  stop_server "$bindir"
  exit 1
fi

cat > "$facts.tmp" <<FACTS
host=127.0.0.1
port=$port
database=$database
user=$user
password=$password
admin_user=$admin_user
admin_password=$admin_password
bindir=$bindir
FACTS
mv "$facts.tmp" "$facts"
echo "pgcluster: PostgreSQL ($bindir) on 127.0.0.1:$port, data in $data"
