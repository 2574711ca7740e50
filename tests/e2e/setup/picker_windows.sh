# Sourced by the during steps that answer the certificate picker.

# Whether window $1 is gone within $2 tenths of a second.
gone_within() {
    tries=0
    while xdotool getwindowname "$1" >/dev/null 2>&1; do
        [ "$tries" -ge "$2" ] && return 1
        sleep 0.1
        tries=$((tries + 1))
    done
    return 0
}
