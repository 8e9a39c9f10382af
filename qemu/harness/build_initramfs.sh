#!/usr/bin/env bash
# Builds the guest's initramfs (cpio newc, uncompressed: it loads faster than it packs):
# busybox, the prepared kernel modules, udevd with Debian's rules and ours, a desktop's
# storage stack (the system D-Bus, polkitd, udisksd, Debian's udiskie with the Python it
# runs on), dmsetup and mkfs.btrfs, and our programs with the shared libraries they load.
#
#   build_initramfs.sh --kernel DIR --out FILE --guest DIR [--rule FILE]
#                      [--program FILE]... [--data FILE]...
#
# --guest holds init, the scenario scripts, udev rules that take the place of Debian's
# (to /lib/udev/rules.d) and desktop/ (polkit rules); --rule files go to
# /etc/udev/rules.d, --program files to /usr/bin, --data files to /data.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

kernel=
out=
guest=
rules=()
programs=()
data=()
while (($#)); do
    case $1 in
    --kernel) kernel=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --guest) guest=$2; shift 2 ;;
    --rule) rules+=("$2"); shift 2 ;;
    --program) programs+=("$2"); shift 2 ;;
    --data) data+=("$2"); shift 2 ;;
    *) echo "build_initramfs: unknown argument $1" >&2; exit 2 ;;
    esac
done
[ -n "$kernel" ] && [ -n "$out" ] && [ -n "$guest" ] || {
    echo "build_initramfs: --kernel, --out and --guest are required" >&2
    exit 2
}

busybox=/bin/busybox
udevadm=/bin/udevadm
dbus_daemon=/usr/bin/dbus-daemon
polkitd=/usr/lib/polkit-1/polkitd
udisksd=/usr/libexec/udisks2/udisksd
python=/usr/bin/python3
for tool in "$busybox" "$udevadm" cpio "$dbus_daemon" /usr/bin/dbus-send "$polkitd" "$udisksd" \
    /usr/bin/udisksctl /usr/bin/udiskie "$python" /sbin/dmsetup /sbin/mkfs.btrfs; do
    command -v "$tool" >/dev/null || {
        echo "build_initramfs: $tool is missing (scripts/setup.sh installs it)" >&2
        exit 2
    }
done
# The dynamic busybox of some systems would need its libraries; the guest wants the static one.
if ! { LC_ALL=C ldd "$busybox" 2>&1 || true; } | grep -q "not a dynamic executable"; then
    echo "build_initramfs: $busybox is not static; install busybox-static" >&2
    exit 2
fi

root=$(mktemp -d "${out}.root.XXXXXX")
trap 'rm -rf "$root"' EXIT
chmod 0755 "$root"  # mktemp made it private; it becomes the guest's /
mkdir -p "$root"/{bin,sbin,usr/bin,usr/sbin,lib,lib64,lib/systemd,lib/udev,etc/udev/rules.d} \
    "$root"/{proc,sys,dev,run,tmp,root,home/tech,modules,data,scenarios,media,var}
# GLib's programs look for the system bus under /var/run.
ln -s /run "$root/var/run"
ln -s /proc/self/mounts "$root/etc/mtab"

cp "$busybox" "$root/bin/busybox"
for applet in $("$busybox" --list); do
    [ -e "$root/bin/$applet" ] || ln -s busybox "$root/bin/$applet"
done

# Copies an ELF file to the same path in the guest, with every library it loads.
copy_elf() {
    local file=$1 dest=$2
    mkdir -p "$root$(dirname "$dest")"
    cp -L "$file" "$root$dest"
    local lib
    for lib in $(ldd "$file" 2>/dev/null | awk '/=> \//{print $3} /^\t\/[^ ]+ \(/{print $1}'); do
        if [ ! -e "$root$lib" ]; then
            mkdir -p "$root$(dirname "$lib")"
            cp -L "$lib" "$root$lib"
        fi
    done
}

copy_elf "$udevadm" /bin/udevadm
ln -s /bin/udevadm "$root/lib/systemd/systemd-udevd"
for helper in scsi_id ata_id cdrom_id; do
    [ -x "/lib/udev/$helper" ] && copy_elf "/lib/udev/$helper" "/lib/udev/$helper"
done
cp -r /lib/udev/rules.d "$root/lib/udev/"
for rule in "${rules[@]}"; do
    cp "$rule" "$root/etc/udev/rules.d/"
done

# The desktop's storage stack, from Debian's packages: the system bus, polkitd (which
# decides what the user may do) and udisksd with the libblockdev plugins it loads by name.
copy_elf "$dbus_daemon" /usr/bin/dbus-daemon
copy_elf /usr/bin/dbus-send /usr/bin/dbus-send
mkdir -p "$root/usr/share/dbus-1" "$root/etc/dbus-1"
cp /usr/share/dbus-1/system.conf "$root/usr/share/dbus-1/"
cp -r /usr/share/dbus-1/system.d "$root/usr/share/dbus-1/"
if [ -d /etc/dbus-1/system.d ]; then cp -r /etc/dbus-1/system.d "$root/etc/dbus-1/"; fi
copy_elf "$polkitd" /usr/lib/polkit-1/polkitd
mkdir -p "$root/usr/share/polkit-1/rules.d" "$root/etc/polkit-1/rules.d"
cp -r /usr/share/polkit-1/actions "$root/usr/share/polkit-1/"
# Each udisks2 action's allow_active answer, for the rule that gives the user what an
# active session gets.
answers=$(cd / && env -i "$python" -c '
import glob, json, xml.etree.ElementTree as tree
answers = {}
for policy in sorted(glob.glob("/usr/share/polkit-1/actions/org.freedesktop.UDisks2*.policy")):
    for action in tree.parse(policy).getroot().iter("action"):
        answers[action.get("id")] = action.findtext("defaults/allow_active").strip()
print(json.dumps(answers, sort_keys=True))')
[ "$answers" != "{}" ] || { echo "build_initramfs: no udisks2 policy found" >&2; exit 1; }
for rule in "$guest"/desktop/*.rules; do
    if [ -e "$rule" ]; then
        sed "s|ACTIVE_ANSWERS|$answers|" "$rule" >"$root/etc/polkit-1/rules.d/$(basename "$rule")"
    fi
done
copy_elf "$udisksd" /usr/libexec/udisks2/udisksd
copy_elf /usr/bin/udisksctl /usr/bin/udisksctl
cp -r /etc/udisks2 "$root/etc/"
if [ -d /etc/libblockdev ]; then cp -r /etc/libblockdev "$root/etc/"; fi
libdir=$(dirname "$(ldd "$udisksd" | awk '/libblockdev\.so/{print $3; exit}')")
for plugin in fs part loop swap; do
    copy_elf "$libdir/libbd_$plugin.so.2" "$libdir/libbd_$plugin.so.2"
done

# udiskie, Debian's automounter, which the desktop scenarios run as the user in the
# stand-in's place. It is Python: the interpreter, and what loading udiskie's daemon and
# its D-Bus side (GLib, GObject and Gio through GObject introspection) loads on the host,
# listed by Debian's own interpreter in a clean environment, as the guest runs it
# (distutils then is the standard library's, not setuptools' shim). Nothing else of Python.
interpreter=$(readlink -f "$python")
copy_elf "$interpreter" "$interpreter"
ln -sf "$(basename "$interpreter")" "$root$python"
# Its landmark for the platform-dependent modules is this folder, whatever it holds.
mkdir -p "$root/usr/lib/$(basename "$interpreter")/lib-dynload"
cp /usr/bin/udiskie "$root/usr/bin/udiskie"
closure=$root/python-closure
(cd / && env -i HOME=/nonexistent SETUPTOOLS_USE_DISTUTILS=stdlib "$python" \
    "$here/python_closure.py" udiskie.cli udiskie.automount udiskie.prompt \
    udiskie.cache logging.config gi.repository.GLib gi.repository.GObject gi.repository.Gio \
    encodings.ascii encodings.latin_1 2>/dev/null) >"$closure"
# The files in one go (a few hundred); each shared object with what it loads, unless an
# earlier program brought it already.
awk '$1 == "file" { print substr($2, 2) }' "$closure" | (cd / && tar -chf - -T -) |
    tar -xf - -C "$root"
while read -r kind path; do
    if [ "$kind" = elf ] && [ ! -e "$root$path" ]; then copy_elf "$path" "$path"; fi
done <"$closure"
rm "$closure"
[ -e "$root/usr/lib/python3/dist-packages/udiskie/cli.py" ] || {
    echo "build_initramfs: listing what udiskie loads failed" >&2
    exit 1
}
# Its package whole, for the files it reads beside its modules (the password dialog's
# definition, read as its prompt module loads).
cp -rL /usr/lib/python3/dist-packages/udiskie "$root/usr/lib/python3/dist-packages/"

# dmsetup, for a device-mapper holder on the stick (Debian's dm rules run it as udev's
# helper too), and mkfs.btrfs, for a btrfs volume on it.
copy_elf /sbin/dmsetup /sbin/dmsetup
copy_elf /sbin/mkfs.btrfs /sbin/mkfs.btrfs

for program in "${programs[@]}"; do
    copy_elf "$program" "/usr/bin/$(basename "$program")"
done
for file in "${data[@]}"; do
    cp "$file" "$root/data/"
done

cp "$kernel"/modules/*.ko "$root/modules/"
if [ -e "$kernel/modules/on-demand" ]; then cp "$kernel/modules/on-demand" "$root/modules/"; fi
cp "$kernel/version" "$root/modules/version"

cp "$guest/init" "$root/init"
chmod +x "$root/init"
cp "$guest/scenario_limits" "$root/scenarios/limits"
for script in "$guest"/*.sh "$guest"/*.rules; do
    [ -e "$script" ] || continue
    case $script in
    *.rules) cp "$script" "$root/lib/udev/rules.d/" ;;
    *) cp "$script" "$root/scenarios/"; chmod +x "$root/scenarios/$(basename "$script")" ;;
    esac
done

# An ordinary user for the tool, the users the desktop's daemons drop to, and the
# groups Debian's rules name.
cat >"$root/etc/passwd" <<'EOF'
root:x:0:0:root:/root:/bin/sh
messagebus:x:100:105::/nonexistent:/bin/false
polkitd:x:101:106::/nonexistent:/bin/false
tech:x:1000:1000:field technician:/home/tech:/bin/sh
EOF
groups=(root:0 tty:5 disk:6 lp:7 kmem:15 dialout:20 cdrom:24 floppy:25 tape:26 audio:29
    video:44 input:101 kvm:102 render:103 sgx:104 messagebus:105 polkitd:106 tech:1000)
for g in "${groups[@]}"; do
    echo "${g%%:*}:x:${g##*:}:"
done >"$root/etc/group"

(cd "$root" && find . -print0 | cpio --null -o -H newc --owner=+0:+0 --quiet) >"$out.tmp"
mv "$out.tmp" "$out"
