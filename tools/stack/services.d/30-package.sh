# Publishes the sample package when KV_SAMPLE_PACKAGE names a built one (sourced by
# run-in-stack.sh; see lib.sh and publish-package.sh); without it the stack serves no package.
if [ -n "${KV_SAMPLE_PACKAGE:-}" ]; then
  "$(dirname "${BASH_SOURCE[0]}")/../publish-package.sh"
fi
