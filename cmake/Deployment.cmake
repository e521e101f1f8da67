# Deployment constants: production defaults, overridable per build, and at run time by
# environment variables of the same names (see core/common/Deployment.h).
set(KELDA_SERVICE_BASE_URL "https://api.keldahalcyon.cn" CACHE STRING "Node service base URL")
set(KELDA_TEMPLATE_BASE_URL "https://dl.keldahalcyon.cn/templates/" CACHE STRING "Template feed base URL")
set(KELDA_UPDATE_BASE_URL "https://dl.keldahalcyon.cn/updates/" CACHE STRING "Update feed base URL")
set(KELDA_FEED_PUBLIC_KEY "dGhpcy1pcy1hLXBsYWNlaG9sZGVyLWtleS0wMDAwMDA" CACHE STRING
    "Ed25519 feed public key, 32 bytes as unpadded base64url")
