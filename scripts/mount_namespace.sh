# shellcheck shell=bash
# unshare's options for a mount namespace of its own (sourced by the legs that mount: windows,
# reproducible, roots). Its private propagation needs / to be a mount point, which it is not in
# a chroot of a plain folder (pbuilder's): there the namespace keeps its parent's, and whatever
# is mounted in it goes onto a folder bound onto itself and made private first (in_private), of
# which only that bind can be seen outside.
if awk '$5 == "/" { found = 1 } END { exit !found }' /proc/self/mountinfo; then
  mount_namespace=(--mount)
else
  mount_namespace=(--mount --propagation unchanged)
fi
# The shell command that makes "$folder" a private mount of its own, in such a namespace.
# shellcheck disable=SC2016,SC2034 # the namespace's shell expands it; the sourcing script's
in_private='mount --bind "$folder" "$folder" && mount --make-private "$folder"'
mount_namespace_note() {  # who is asking
  [ "${#mount_namespace[@]}" = 1 ] ||
    echo "$1: / is not a mount point (a chroot of a plain folder): its mount namespaces keep" \
      "their parent's propagation, each folder they mount over bound onto itself, made private"
}
