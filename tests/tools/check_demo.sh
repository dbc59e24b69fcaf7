#!/usr/bin/env bash
# Checks the output of scripts/demo.sh: both cycles finished, the activities
# the demo scenario must show are there (and the ones it must not show are
# not), one activity was shown, downloaded and its template unpacked, and the
# database and the log were named, and the exports that go on from it
# printed; no cycle ended with errors and no escape
# code reached the pipe.
# usage: check_demo.sh DEMO_OUTPUT
set -uo pipefail
out=$1
status=0
need() { grep -qF -- "$1" "$out" || { echo "demo output lacks: $1" >&2; status=1; }; }
never() { ! grep -qF -- "$1" "$out" || { echo "demo output holds: $1" >&2; status=1; }; }
[ "$(grep -c 'finished in' "$out")" -ge 2 ] || { echo "demo output lacks two finished cycles" >&2; status=1; }
need "origin 0 (national tax bureau)"
need "origin 1 (kestrel platform)"
need "关于做好个人所得税综合所得年度汇算的通知"
need "企业所得税季度预缴申报数据采集"
need "财税助手新版本升级提示"
need "平台服务满意度问卷"
need "revoked"
need "企业所得税月（季）度预缴纳税申报表"
need "downloaded"
need "unpacked"
need "form.xml"
need "database:"
need "log:"
need "simulator stopped"
# The exports that let the README's commands go on from the demo, without the token itself.
for name in SKIFFLINE_MODULE_DIR SKIFFLINE_SYSTEM_ROOT SKIFFLINE_USER SKIFFLINE_TOKEN_FILE SKIFFLINE_APP_KEY; do
  need "  export $name=\""
done
need "build/tools/host:"
never "export SKIFFLINE_TOKEN="
! grep -q $'\033' "$out" || { echo "demo output holds terminal escape codes (written to a pipe)" >&2; status=1; }
never "ended with errors"
never "2025年度企业所得税汇算清缴已结束"
never "记账软件年度维护通知"
never "代账工作台新增批量申报功能"
[ $status -eq 0 ] && echo "demo output checked"
exit $status
