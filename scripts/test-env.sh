# Sourced by the scripts that run the tests: headless Qt, Qt WebEngine without its sandbox as
# root, and the tests' temporary folders (their stores, PostgreSQL clusters, servers' data) in
# a folder of this run's own in memory where the system has one: a commit's fsync there costs
# nothing, where a disk takes a tenth of a second for each. The tests stop servers as a crash
# of their processes would, never the machine's, so nothing they check depends on the disk.
# Call remove_test_tmpdir when done.
export QT_QPA_PLATFORM=offscreen
[[ $(id -u) -ne 0 ]] || export QTWEBENGINE_DISABLE_SANDBOX=1
test_tmpdir=""
if [[ -d /dev/shm && -w /dev/shm ]] && test_tmpdir=$(mktemp -d /dev/shm/pelirow-tests.XXXXXX); then
    # Shared like /tmp: a test's PostgreSQL runs as the user postgres.
    chmod 1777 "$test_tmpdir"
    export TMPDIR=$test_tmpdir
fi
remove_test_tmpdir() {
    [[ -z $test_tmpdir ]] || rm -rf --one-file-system "$test_tmpdir"
}
