. /usr/lib/vmtest/lib.sh
true
