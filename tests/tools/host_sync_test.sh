#!/usr/bin/env bash
# skiffline-host end to end against the simulator's demo scenario: two
# cycles, then every command on what arrived. Skipped (77) when the module
# has no synchronization engine.
# usage: host_sync_test.sh HOST SIM MODULE_DIR SOURCE_DIR
HOST=$1 SIM=$2
source "$4/scripts/lib/simulator.sh"
source "$4/tests/tools/lib.sh"
prepare_module "$3"
start_simulator "$4/tools/sim/scenarios/demo" "$WORK/module" "$WORK/sim.log" || fail "no simulator"
use_demo_user sync-token-c41f sync-app-key-77b0

OUT=$("$HOST" --timeout 120 sync 2>&1); code=$?
skip_without_engine
[ $code -eq 0 ] || fail "first sync: $OUT"
has "origin 0 (national tax bureau)"; has "origin 1 (kestrel platform)"; has "finished in"
has "增值税及附加税费申报期提醒"; has "财税助手新版本升级提示"; has "平台服务满意度问卷"
lacks "记账软件年度维护通知"  # the other product
lacks "电子税务局系统升级公告"  # not started yet: stored, not announced
run 0 "$HOST" sync; has "revoked"; has "增值税留抵退税政策提醒"

run 0 "$HOST" --json list
for id in 10001 10003 10016 10026 20001 20005; do has "\"activityId\":$id,"; done
for id in 10015 10022 10025 10027 20003 20008; do lacks "\"activityId\":$id,"; done
msg() { grep -o "\"messageId\":[0-9]*,\"activityId\":$1," <<<"$LIST" | grep -o '[0-9]*' | head -1; }
LIST=$OUT
forms=$(msg 10003) files=$(msg 10014) closed=$(msg 10019)

run 0 "$HOST" show "$forms"; has "企业所得税季度预缴申报数据采集"; has "企业所得税月（季）度预缴纳税申报表"
run 0 "$HOST" download --main-page "$forms"; has "downloaded"; has ".zip"
run 0 "$HOST" template "$forms"; has "unpacked"; has "form.xml"
echo "licence" >"$WORK/91330106MA2B3C4D5E_营业执照副本.pdf"
echo "id" >"$WORK/法定代表人身份证明.jpg"
run 0 "$HOST" upload "$files" "$WORK/91330106MA2B3C4D5E_营业执照副本.pdf" "$WORK/法定代表人身份证明.jpg"
run 0 "$HOST" history "$files"; has "法定代表人身份证明.jpg"
run 1 "$HOST" upload "$closed" "$WORK/法定代表人身份证明.jpg"
run 0 "$HOST" receipt "$forms"; has "sent"
run 0 "$HOST" read "$forms" 1; has "read state"
run 0 "$HOST" handle "$forms" 2; has "content state"
run 0 "$HOST" period "$forms"; has "FROM        UNTIL"
run 0 "$HOST" --json period "$forms"; has "\"startDate\":\"20"
run 0 "$HOST" taxpayers 1 2; has "91330106MA2B3C4D5E"
run 0 "$HOST" sms 13512345678 "您的申报已受理"; has "sent"
run 1 "$HOST" sms 13800000000 "您的申报已受理"; has "80411151"
! grep -q "c41f\|77b0" "$WORK/sim.log" "$WORK/root/quarvel/log/skiffline.log" || fail "a secret reached a log"
echo "PASS"
