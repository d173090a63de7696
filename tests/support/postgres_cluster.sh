#!/usr/bin/env bash
# Placeholder until the cluster script lands.
exit 0
