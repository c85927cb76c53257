#!/usr/bin/env bash
# A home router for the port-mapping tests, built from four network namespaces:
#   NAME-wan ("the internet", 11.22.33.2) <-> NAME-router (NAT, firewall) <-> its LAN switch,
#   a bridge with two machines on it: NAME-lan (.10, the host) and NAME-other (.66)
# The router forwards and masquerades the LAN and lets nothing in from the WAN but what its
# mapping daemon opens; the daemon itself is started by the test, with a configuration of its
# own for each case. Only the namespaces and the links inside them are touched.
#   router.sh up NAME          create the namespaces, links, addresses and routes
#   router.sh wan NAME NET     give the WAN side the /24 NET (router NET.1, internet host NET.2)
#   router.sh firewall NAME F  load the nftables file F into the router, replacing its rules
#   router.sh down NAME        delete the namespaces (and with them the links)
set -euo pipefail

name=$2
wan=$name-wan router=$name-router lan=$name-lan other=$name-other
lan4=192.168.77 lan6=2001:db8:77 wan6=2001:db8:113

inside() { local ns=$1; shift; ip netns exec "$ns" "$@"; }

case $1 in
up)
    for ns in "$wan" "$router" "$lan" "$other"; do
        ip netns add "$ns"
        ip -n "$ns" link set lo up
    done
    ip -n "$router" link add wan0 type veth peer name eth0 netns "$wan"
    # The router's LAN side is a switch, so every machine on it sees the others' multicast.
    ip -n "$router" link add lan0 type bridge mcast_snooping 0
    ip -n "$router" link add lanhost type veth peer name eth0 netns "$lan"
    ip -n "$router" link add lanother type veth peer name eth0 netns "$other"
    ip -n "$router" link set lanhost master lan0
    ip -n "$router" link set lanother master lan0
    # nodad: a tentative IPv6 address at the daemon's start makes it give up on IPv6.
    ip -n "$router" addr add "$wan6::1/64" dev wan0 nodad
    ip -n "$router" addr add "$lan4.1/24" dev lan0
    ip -n "$router" addr add "$lan6::1/64" dev lan0 nodad
    ip -n "$wan" addr add "$wan6::2/64" dev eth0 nodad
    ip -n "$lan" addr add "$lan4.10/24" dev eth0
    ip -n "$lan" addr add "$lan6::10/64" dev eth0 nodad
    ip -n "$other" addr add "$lan4.66/24" dev eth0
    ip -n "$other" addr add "$lan6::66/64" dev eth0 nodad
    for link in "$router wan0" "$router lan0" "$router lanhost" "$router lanother" "$wan eth0" \
        "$lan eth0" "$other eth0"; do
        read -r ns dev <<<"$link"
        ip -n "$ns" link set "$dev" up
    done
    for ns in "$lan" "$other"; do
        ip -n "$ns" route add default via "$lan4.1"
        ip -n "$ns" -6 route add default via "$lan6::1"
    done
    # Frames between two LAN machines stay on the switch: where the kernel would pass bridged
    # traffic through the router's firewall, it is told not to.
    if inside "$router" test -e /proc/sys/net/bridge/bridge-nf-call-iptables; then
        inside "$router" sysctl -qw net.bridge.bridge-nf-call-iptables=0 \
            net.bridge.bridge-nf-call-ip6tables=0
    fi
    # The "provider" routes the LAN's IPv6 prefix to the router; the IPv4 LAN is behind NAT.
    ip -n "$wan" -6 route add "$lan6::/64" via "$wan6::1"
    inside "$router" sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1
    ;;
wan)
    ip -n "$router" -4 addr flush dev wan0
    ip -n "$wan" -4 addr flush dev eth0
    ip -n "$router" addr add "$3.1/24" dev wan0
    ip -n "$wan" addr add "$3.2/24" dev eth0
    ;;
firewall)
    inside "$router" nft -f "$3"
    ;;
down)
    for ns in "$other" "$lan" "$wan" "$router"; do
        ! ip netns list | grep -qE "^$ns( |$)" || ip netns del "$ns"
    done
    ;;
*)
    echo "usage: $0 up|wan|firewall|down NAME [ARG]" >&2
    exit 2
    ;;
esac
