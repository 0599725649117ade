#!/usr/bin/env bash
# One reading operator that a decoding filter makes as long as it likes ends
# with the job's time and with a signal, at both levels.  A 2-D
# CCITTFaxDecode filter of 262112 columns makes a whole white row of each
# bit of its 65535-byte source (17 GB); three RunLengthDecode filters over
# one string of 129s do the same, and a filter fed by a procedure never
# ends.  token, cvx exec, readhexstring and image read them inside one
# operator (the image through ASCIIHexDecode, which skips every white byte).
#  - Under Rastelle.maxJobSeconds 1 each ends with the time-limit error within
#    3.5 s, the command fails and the next command line prints its page; at
#    level 2 the operator itself raises timeout.
#  - SIGTERM and SIGINT 2 s into the procedure-fed ones end the program
#    within 2.5 s of the signal, status 255 and the signal's name last.
set -u
rastelle="$1"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib/operation_limits.bash"

S='%!PS
/s 65535 string def 0 1 65534 { s exch 255 put } for'
C='<< /K -1 /Columns 262112 /EndOfBlock false >> /CCITTFaxDecode filter'
C1='<< /K -1 /Columns 262112 /EndOfBlock false /BlackIs1 true >> /CCITTFaxDecode filter'
R='%!PS
/s 65534 string def 0 1 65533 { s exch 129 put } for'
doc() { printf '%s\n%s\nshowpage\n' "$2" "$3" > "$D/$1.ps"; }
doc token "$S" "s $C token"
doc proctoken "$S" "{ s } $C1 token"
doc exec "$S" "s $C1 cvx exec"
doc image "$S" "612 792 scale 100 100 8 [100 0 0 100 0 0] s $C1 /ASCIIHexDecode filter image"
doc rl3 "$R" "s /RunLengthDecode filter /RunLengthDecode filter /RunLengthDecode filter 10 string readhexstring"
doc procrl "$R" "{ s } /RunLengthDecode filter 10 string readhexstring"
operation_reference

# The time limit; at level 2 the operator itself raises timeout.
limited_table <<EOF
token||token.ps|token
token1|-format PS1|token.ps|
proctoken||proctoken.ps|token
proctoken1|-format PS1|proctoken.ps|
exec||exec.ps|
exec1|-format PS1|exec.ps|
image||image.ps|image
image1|-format PS1|image.ps|
rl3||rl3.ps|readhexstring
rl31|-format PS1|rl3.ps|
procrl||procrl.ps|readhexstring
procrl1|-format PS1|procrl.ps|
EOF

# The signals, 2 s into the operator, with no limit.
signalled_table <<EOF
proctoken||proctoken.ps
proctoken1|-format PS1|proctoken.ps
procrl||procrl.ps
procrl1|-format PS1|procrl.ps
EOF
exit $fail
