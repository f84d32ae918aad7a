#!/usr/bin/env python3
"""Validates a DSC v3 resource manifest against the bundled manifest schema
kept in tests/dsc/, offline, and gives the validator of the instance schema
it embeds. The canonical addresses under https://aka.ms/dsc/schemas/ resolve
to the copies the bundled schema holds under its raw.githubusercontent.com ids.

The bundled manifest schema predates the what-if argument of set's args
({"whatIfArg": ARG}): such an entry is checked against the engine's own
argument type instead, and the rest of the manifest against the schema.

The instance validator retrieves nothing, as the engine's does: every $ref
of the embedded schema must resolve inside it.

Configuration documents (a DSC v3 document, a WinGet configuration file
for the dscv3 processor) are checked against the bundled configuration
document schema kept beside it, offline, and each instance of the
manifest's type in them against the instance schema, a secureString
parameter given as the engine passes it.

  dsc_manifest_check.py MANIFEST [DOCUMENT...]
      exits 0 when the manifest and every document are valid
"""
import copy
import json
import os
import re
import sys

import jsonschema

SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "dsc",
                      "bundled-resource-manifest.schema.json")
DOCUMENT_SCHEMA = os.path.join(os.path.dirname(SCHEMA), "bundled-config-document.schema.json")
# The 2023/08 document schema, by whose id WinGet recognises a DSC v3 file.
WINGET_SCHEMA_ID = "https://raw.githubusercontent.com/PowerShell/DSC/main/schemas/2023/08/config/document.json"
WINGET_DOCUMENT_SCHEMA = os.path.join(os.path.dirname(SCHEMA), "bundled-config-document-2023-08.schema.json")
AKA = "https://aka.ms/dsc/schemas/"
RAW = "https://raw.githubusercontent.com/PowerShell/DSC/main/schemas/"


class _Resolver(jsonschema.RefResolver):
    # The search through subschemas takes the bundled schema's property named
    # "$id" for an id and fails on it (jsonschema 4.10): such a search then
    # finds nothing, and the store (where every schema with an $id is) answers.
    def _find_in_subschemas(self, url):
        try:
            return super()._find_in_subschemas(url)
        except TypeError:
            return None


def _bundled_store(bundled):
    """A bundled schema's own parts by their ids, the canonical aka.ms form of
    each raw.githubusercontent.com id included."""
    store = {bundled["$id"]: bundled}
    for key, sub in bundled.get("$defs", {}).items():
        store[sub.get("$id", key)] = sub
        if key.startswith(RAW):
            store[AKA + key[len(RAW):]] = sub
    return store


def _resolver(schema):
    with open(SCHEMA, encoding="utf-8") as f:
        bundled = json.load(f)
    store = _bundled_store(bundled)

    def offline(uri):
        # The bundled schema checks each of the embedded schema's properties
        # against JSON Schema's own meta-schemas, whose $dynamicRef jsonschema
        # 4.10 cannot follow from here: main() checks the embedded schema
        # against them with check_schema instead, and here they take any
        # property schema.
        if uri.startswith("https://json-schema.org/") or uri.startswith("http://json-schema.org/"):
            return {}
        if uri.startswith(AKA) and RAW + uri[len(AKA):] in store:
            return store[RAW + uri[len(AKA):]]
        if uri in store:
            return store[uri]
        raise jsonschema.RefResolutionError(f"not resolved offline: {uri}")

    for meta in ("https://json-schema.org/draft/2020-12/schema",
                 "https://json-schema.org/draft/2019-09/schema", "http://json-schema.org/draft-07/schema"):
        store[meta] = {}
    handlers = {"https": offline, "http": offline}
    referrer = bundled if schema is None else schema
    return bundled, _Resolver.from_schema(referrer, store=store, handlers=handlers)


# The members of the engine's set and delete argument kinds
# (SetDeleteArgKind, lib/dsc-lib/src/dscresources/resource_manifest.rs at
# v3.2.3): an argument is a string or an object of one of these forms.
_ARG_KINDS = ({"jsonInputArg": str, "mandatory": bool}, {"resourcePathArg": str, "includeQuotes": bool},
              {"resourceTypeArg": str}, {"whatIfArg": str})
_ARG_REQUIRED = ("jsonInputArg", "resourcePathArg", "resourceTypeArg", "whatIfArg")


def _what_if_arg_errors(manifest):
    """Takes set's {"whatIfArg": ARG} entries out of `manifest` (a copy) and
    checks them as the engine's argument type reads them."""
    errors = []
    args = manifest.get("set", {}).get("args", [])
    kept = []
    for index, arg in enumerate(args):
        if not (isinstance(arg, dict) and "whatIfArg" in arg):
            kept.append(arg)
            continue
        kind = _ARG_KINDS[3]
        if set(arg) != set(kind) or not all(isinstance(arg[k], t) for k, t in kind.items()):
            errors.append(f"set/args/{index}: {arg!r} is not the engine's {{\"whatIfArg\": STRING}}")
        elif not arg["whatIfArg"]:
            errors.append(f"set/args/{index}: the what-if argument is empty")
    if sum(1 for a in args if isinstance(a, dict) and "whatIfArg" in a) > 1:
        errors.append("set/args: more than one whatIfArg")
    if "set" in manifest:
        manifest["set"]["args"] = kept
    return errors


def manifest_errors(manifest):
    manifest = copy.deepcopy(manifest)
    errors = _what_if_arg_errors(manifest)
    bundled, resolver = _resolver(None)
    validator = jsonschema.Draft202012Validator(bundled, resolver=resolver)
    return errors + [f"{'/'.join(map(str, e.absolute_path))}: {e.message}"
                     for e in validator.iter_errors(manifest)]


class _NothingRetrieved(jsonschema.RefResolver):
    """jsonschema before 4.18: the schema's own subschemas, found by their
    $id, and nothing from outside."""

    def resolve_remote(self, uri):
        raise jsonschema.RefResolutionError(f"{uri} is not inside the schema, and nothing is retrieved")


def instance_validator(manifest):
    """The embedded schema's validator, with nothing to retrieve: a $ref
    that the schema does not hold fails here as it fails in the engine."""
    embedded = manifest["schema"]["embedded"]
    try:
        import referencing  # jsonschema 4.18 and later
    except ImportError:
        resolver = _NothingRetrieved.from_schema(embedded, store={})
        return jsonschema.Draft202012Validator(embedded, resolver=resolver,
                                               format_checker=jsonschema.FormatChecker())
    return jsonschema.Draft202012Validator(embedded, registry=referencing.Registry(),
                                           format_checker=jsonschema.FormatChecker())


def _bypassed(host, bypass):
    """Whether WinHTTP's bypass list `bypass` names `host`: entries split on
    ';' and white space, '*' any run of characters, <local> a name without a
    dot, each compared without regard to case."""
    for entry in re.split(r"[;\s]+", bypass.strip()):
        if not entry:
            continue
        if entry.lower() == "<local>":
            if "." not in host:
                return True
            continue
        pattern = "".join(".*" if c == "*" else re.escape(c) for c in entry.lower())
        if re.fullmatch(pattern, host.lower()):
            return True
    return False


def _test_url_errors(index, properties):
    """testUrl must lie outside the instance's own bypass list: a URL the list
    bypasses is requested directly, so set would store a proxy it never
    tried, a dead one too."""
    url, bypass = properties.get("testUrl"), properties.get("proxyBypass")
    if not isinstance(url, str) or not isinstance(bypass, str):
        return []
    host = re.match(r"https?://([^/:?#]+)", url)
    if host and _bypassed(host.group(1), bypass):
        return [f"resources/{index}/properties/testUrl: {url} is in its own bypass list {bypass!r}: "
                "set would reach it directly and store a proxy it never tried"]
    return []


def winget_errors(document):
    """What WinGet needs to open a file for the dscv3 processor: the 2023/08
    document schema's id as $schema (any other is an unknown configuration
    file version) and metadata.winget.processor.identifier dscv3."""
    errors = []
    if document.get("$schema") != WINGET_SCHEMA_ID:
        errors.append(f"$schema: {document.get('$schema')!r} is not {WINGET_SCHEMA_ID}, "
                      "the one WinGet opens for DSC v3")
    processor = document.get("metadata", {}).get("winget", {}).get("processor", {})
    if processor.get("identifier") != "dscv3":
        errors.append("metadata/winget/processor/identifier: not dscv3")
    return errors


def document_errors(document, manifest):
    """What the bundled configuration document schema finds in `document`,
    its own $defs resolved by their ids and nothing retrieved, then what the
    instance schema finds in each resource of the manifest's type."""
    path = WINGET_DOCUMENT_SCHEMA if document.get("$schema") == WINGET_SCHEMA_ID else DOCUMENT_SCHEMA
    with open(path, encoding="utf-8") as f:
        schema = json.load(f)
    store = _bundled_store(schema)
    store["https://json-schema.org/draft/2020-12/schema"] = {}

    def offline(uri):
        if uri in store:
            return store[uri]
        raise jsonschema.RefResolutionError(f"not inside the schema: {uri}")
    resolver = _Resolver.from_schema(schema, store=store, handlers={"https": offline, "http": offline})
    validator = jsonschema.Draft202012Validator(schema, resolver=resolver)
    errors = [f"{'/'.join(map(str, e.absolute_path))}: {e.message}" for e in validator.iter_errors(document)]
    instances = instance_validator(manifest)
    secure = {name for name, p in document.get("parameters", {}).items() if p.get("type") == "secureString"}
    for index, resource in enumerate(document.get("resources", [])):
        if resource.get("type") != manifest["type"]:
            continue
        properties = {}
        for name, value in resource.get("properties", {}).items():
            parameter = re.fullmatch(r"\[parameters\('(\w+)'\)\]", value) if isinstance(value, str) else None
            if parameter and parameter.group(1) in secure:
                value = {"secureString": "http://svc:pw@proxy.example.com:8080"}
            elif parameter:
                errors.append(f"resources/{index}/properties/{name}: a parameter that is not a secureString")
            properties[name] = value
        errors += [f"resources/{index}/properties: {e.message}" for e in instances.iter_errors(properties)]
        errors += _test_url_errors(index, properties)
    return errors


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        manifest = json.load(f)
    errors = manifest_errors(manifest)
    for path in sys.argv[2:]:
        import yaml
        with open(path, encoding="utf-8") as f:
            document = yaml.safe_load(f)
        found = document_errors(document, manifest)
        if path.endswith(".winget"):
            found += winget_errors(document)
        errors += [f"{os.path.basename(path)}: {e}" for e in found]
    if errors:
        print("\n".join("FAILED: " + e for e in errors))
        sys.exit(1)
    # The embedded schema is a valid schema, and its _inDesiredState resolves
    # inside it.
    validator = instance_validator(manifest)
    jsonschema.Draft202012Validator.check_schema(manifest["schema"]["embedded"])
    validator.validate({"configType": "direct", "_inDesiredState": True})
    for bad in ({"_inDesiredState": "yes"}, {"configType": "Direct"}, {"configType": 1}):
        if validator.is_valid(bad):
            print(f"FAILED: the instance schema takes {bad}")
            sys.exit(1)
    # What the engine would refuse with a message that shows the value or
    # names no property, the schema admits: the resource refuses it by name,
    # masked. The length rule is the resource's (UTF-16 units), not the
    # schema's maxLength (code points).
    for admitted in ({"colour": 1}, {"http://svc:PASSWORD@proxy:8080": "x"},
                     {"proxyUrl": "x" * 260}, {"proxyUrl": "\U0001F600" * 130},
                     {"proxyUrl": 1}, {"proxyUrl": ""}, {"restartService": "yes"},
                     {"testUrl": {"secureString": "https://kuvo.example.com/?token=T0K"}}):
        if not validator.is_valid(admitted):
            print(f"FAILED: the instance schema refuses {admitted}, which the resource names")
            sys.exit(1)
    # A secureString given to any property the schema checks (or under
    # otherValues, or as an item of unshownValues), alone or inside an array
    # or an object, is admitted: the engine would refuse it with a message
    # that prints the secret whole. The resource refuses what it cannot
    # take, by name, the value masked.
    # (_inDesiredState's is the bundled schema its canonical $ref resolves to.)
    secure = {"secureString": "http://svc:Qx7Vb2Nw9Lk@proxy.example.com:8080"}
    properties = manifest["schema"]["embedded"]["properties"]
    given = []
    for secret in (secure, [secure], {"inner": secure}, [[secure]]):
        given += [{name: secret} for name in properties]
        given += [{"otherValues": {name: secret}} for name in properties["otherValues"]["properties"]]
        given += [{"unshownValues": [secret]}, {"otherValues": [secret]}]
    for admitted in given:
        if not validator.is_valid(admitted):
            print(f"FAILED: the instance schema refuses a secureString in {list(admitted)}")
            sys.exit(1)
    # The bypass rule as WinHTTP reads the list, on the example's own list.
    for host, bypassed in (("kuvo.example.com", True), ("KUVO.Example.COM", True), ("example.com", False),
                           ("kuvo.example.net", False), ("intranet", True), ("kuvo.example.com.evil", False)):
        if _bypassed(host, "*.example.com;<local>") != bypassed:
            print(f"FAILED: the bypass rule reads {host} wrong")
            sys.exit(1)
    print(f"{os.path.basename(sys.argv[1])}: valid against the bundled manifest schema, "
          f"{manifest['type']} {manifest['version']}")
    for path in sys.argv[2:]:
        print(f"{os.path.basename(path)}: valid against the bundled configuration document schema"
              + (" of 2023/08, with the header WinGet opens" if path.endswith(".winget") else "")
              + "; its testUrl outside its bypass list")


if __name__ == "__main__":
    main()
