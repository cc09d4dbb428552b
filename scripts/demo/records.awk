# Shows the desktop simulator's log (TRANSPORT<TAB>FIELD<TAB>FIELD..., see desktop-sim --help)
# for a reader: "tcp: CLICK | L | D | """. Fields go between " | " and an empty field shows as
# "", so that a record with an empty last field differs from one without it. A run of equal
# records is shown once with its count; comment lines ("# ...") are left out.
#   awk -f scripts/demo/records.awk LOG
function shown(record,    count, f, i, line) {
  count = split(record, f, "\t")
  line = f[1] ":"
  for (i = 2; i <= count; i++) line = line (i > 2 ? " | " : " ") (f[i] == "" ? "\"\"" : f[i])
  return line
}
function flush() {
  if (run > 0) print shown(previous) (run > 1 ? "   (x" run ")" : "")
}
/^#/ { next }
$0 == previous && run > 0 { run++; next }
{ flush(); previous = $0; run = 1 }
END { flush() }
